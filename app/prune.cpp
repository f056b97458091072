#include "app/prune.h"

#include <algorithm>
#include <tuple>

#include "app/archive_name.h"
#include "reader/archive_origin.h"

namespace tovik {

namespace {

bool newer(const ArchiveStamp& a, const ArchiveStamp& b) { return std::tie(a.time, a.date) > std::tie(b.time, b.date); }

// Whether the archive backs up the folder this run backed up; one that holds
// nothing is no backup of it, whatever it says.
bool same_source(const ArchiveOrigin& origin, const PruneRequest& request) {
    if (origin.first_entry.empty()) return false;
    if (is_origin_comment(origin.comment)) return platform::same_entry_name(origin.comment, request.origin);
    const std::string& prefix = request.entry_prefix;
    return !prefix.empty() && origin.first_entry.size() > prefix.size() &&
           platform::same_entry_name(std::string_view(origin.first_entry).substr(0, prefix.size()), prefix);
}

struct Found {
    ArchiveStamp stamp;
    std::string name;
};

}  // namespace

PruneResult prune_archives(platform::Platform& os, const PruneRequest& request) {
    PruneResult result;
    // The new archive is one of the `keep`.
    if (request.keep == 0) return result;
    const auto own = parse_archive_name(request.made_now, request.base);
    if (!own) return result;
    std::vector<Found> named;
    const bool listed = os.list_folder(request.folder, [&](const platform::FolderEntry& entry) {
        if (entry.kind != platform::EntryKind::file || entry.is_link || entry.name == request.made_now) return;
        if (const auto stamp = parse_archive_name(entry.name, request.base); stamp && !stamp->unfinished) {
            named.push_back({*stamp, entry.name});
        }
    });
    if (!listed) return result;
    std::vector<Found> older;
    std::size_t published_since = 0;
    for (Found& found : named) {
        const auto origin = read_archive_origin(os, platform::join_path(request.folder, found.name));
        if (!origin || !same_source(*origin, request)) continue;
        const bool there_before = std::find(request.there_before.begin(), request.there_before.end(), found.name) !=
                                  request.there_before.end();
        if (!there_before && newer(found.stamp, *own)) {
            ++published_since;
        } else {
            older.push_back(std::move(found));
        }
    }
    const std::size_t keep_older = request.keep - 1 > published_since ? request.keep - 1 - published_since : 0;
    if (older.size() <= keep_older) return result;
    std::sort(older.begin(), older.end(), [](const Found& a, const Found& b) { return newer(a.stamp, b.stamp); });
    for (std::size_t i = keep_older; i < older.size(); ++i) {
        const std::string path = platform::join_path(request.folder, older[i].name);
        if (os.remove_file(path)) {
            ++result.removed;
        } else {
            result.not_removed.push_back({path, os.last_error_text()});
        }
    }
    return result;
}

}  // namespace tovik
