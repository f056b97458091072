#include "app/prune.h"

#include <algorithm>

#include "app/archive_name.h"
#include "app/backup_archives.h"
#include "reader/archive_origin.h"

namespace tovik {

PruneResult prune_archives(platform::Platform& os, const PruneRequest& request) {
    PruneResult result;
    if (request.keep.kind == KeepRule::Kind::all) return result;
    const auto own = parse_archive_name(request.made_now, request.base);
    if (!own) return result;
    const BackupIdentity identity{request.folder, request.base, request.origin, request.entry_prefix};
    auto named = named_archives(os, request.folder, request.base);
    if (!named) return result;
    std::erase_if(*named, [&request](const NamedArchive& found) { return found.name == request.made_now; });
    // The archive made now is one of those kept.
    std::vector<KeepCandidate> candidates{{*own, true, true}};
    std::vector<std::string> names{request.made_now};
    for (NamedArchive& found : *named) {
        const auto origin = read_archive_origin(os, platform::join_path(request.folder, found.name));
        if (!origin || !is_archive_of(*origin, identity)) continue;
        const bool there_before = std::find(request.there_before.begin(), request.there_before.end(), found.name) !=
                                  request.there_before.end();
        // Published by a run that started after this one: newer still.
        const bool published_since = !there_before && is_newer(found.stamp, *own);
        candidates.push_back({found.stamp, !comment_says_incomplete(origin->comment), published_since});
        names.push_back(std::move(found.name));
    }
    for (const std::size_t i : archives_to_delete(os, candidates, request.keep, request.now)) {
        const std::string path = platform::join_path(request.folder, names[i]);
        if (const platform::Done removed = os.remove_file(path)) {
            ++result.removed;
        } else {
            result.not_removed.push_back({path, removed.reason()});
        }
    }
    return result;
}

}  // namespace tovik
