#include "app/prune.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "app/archive_name.h"

namespace tovik {

PruneResult prune_archives(platform::Platform& os, const std::string& folder, std::string_view base, unsigned keep,
                           std::string_view made_now) {
    std::vector<std::pair<ArchiveStamp, std::string>> archives;
    const bool listed = os.list_folder(folder, [&](const platform::FolderEntry& entry) {
        if (entry.kind != platform::EntryKind::file || entry.is_link || entry.name == made_now) return;
        if (const auto stamp = parse_archive_name(entry.name, base); stamp && !stamp->unfinished) {
            archives.emplace_back(*stamp, entry.name);
        }
    });
    PruneResult result;
    // The new archive is one of the `keep`.
    if (keep == 0) return result;
    const std::size_t keep_older = keep - 1;
    if (!listed || archives.size() <= keep_older) return result;
    // Newest first: by the time, and by the date where times are equal.
    std::sort(archives.begin(), archives.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first.time, a.first.date) > std::tie(b.first.time, b.first.date);
    });
    for (std::size_t i = keep_older; i < archives.size(); ++i) {
        const std::string path = platform::join_path(folder, archives[i].second);
        if (os.remove_file(path)) {
            ++result.removed;
        } else {
            result.not_removed.push_back(path);
        }
    }
    return result;
}

}  // namespace tovik
