/*
 * Deletes a backup's oldest archives from one folder and reports how many went and which stayed.
 * Candidates are found by name, confirmed by the origin each one records, then split in two: those
 * published beside this run only use up places, the rest are sorted newest first and deleted past
 * the places left. If the new archive's name does not parse or the folder cannot be listed,
 * nothing is deleted.
 */
#include "app/prune.h"

#include <algorithm>

#include "app/archive_name.h"
#include "app/backup_archives.h"
#include "reader/archive_origin.h"

namespace tovik {

PruneResult prune_archives(platform::Platform& os, const PruneRequest& request) {
    PruneResult result;
    // The new archive is one of the `keep`.
    if (request.keep == 0) return result;
    const auto own = parse_archive_name(request.made_now, request.base);
    if (!own) return result;
    const BackupIdentity identity{request.folder, request.base, request.origin, request.entry_prefix};
    auto named = named_archives(os, request.folder, request.base);
    if (!named) return result;
    std::erase_if(*named, [&request](const NamedArchive& found) { return found.name == request.made_now; });
    std::vector<NamedArchive> older;
    std::size_t published_since = 0;
    for (NamedArchive& found : *named) {
        const auto origin = read_archive_origin(os, platform::join_path(request.folder, found.name));
        // An archive whose origin cannot be read is passed over: neither counted nor deleted.
        if (!origin || !is_archive_of(*origin, identity)) continue;
        const bool there_before = std::find(request.there_before.begin(), request.there_before.end(), found.name) !=
                                  request.there_before.end();
        if (!there_before && is_newer(found.stamp, *own)) {
            ++published_since;
        } else {
            older.push_back(std::move(found));
        }
    }
    // The comparison comes first because the numbers are unsigned: with keep 3 and one published
    // since, one older archive stays; with three published since, none does, instead of a wrapped,
    // huge count.
    const std::size_t keep_older = request.keep - 1 > published_since ? request.keep - 1 - published_since : 0;
    if (older.size() <= keep_older) return result;
    std::sort(older.begin(), older.end(),
              [](const NamedArchive& a, const NamedArchive& b) { return is_newer(a.stamp, b.stamp); });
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
