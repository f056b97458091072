// Deleting what Keep lets go of a backup's archives (app/keep_rule.h says
// which), so that unattended backups do not fill the disk, without ever
// deleting one that is not ours to delete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/keep_rule.h"
#include "platform/platform.h"

namespace tovik {

// An archive that was to go but could not be deleted, and the system's
// reason.
struct NotRemoved {
    std::string path;
    std::string reason;
    bool operator==(const NotRemoved&) const = default;
};

struct PruneResult {
    std::size_t removed = 0;
    std::vector<NotRemoved> not_removed;
};

struct PruneRequest {
    std::string folder;  // the archive's folder
    std::string base;    // what the backup's archives are named after
    KeepRule keep;       // all keeps them all
    // The run's time (seconds since 1970), which Keep=age counts ages back
    // from.
    int64_t now = 0;
    // The file name of the complete archive this run made.
    std::string made_now;
    // The backup's finished archives that were in the folder when this run
    // named its own: every other one was made by a run that ran beside it.
    std::vector<std::string> there_before;
    // What this backup's archives say of the folder they back up (their
    // comment), and how their entries' names begin, for archives made before
    // archives said so.
    std::string origin;
    std::string entry_prefix;
};

// Deletes the backup's finished archives in the folder that `keep` lets go
// of (the oldest beyond the newest N, or by age). Only regular files count, never links, and only under
// the exact name this program gives them, and only archives that say (or
// whose entries show) that they back up the same folder: another folder of
// the same name shares the archive folder but never the count. Their age is
// the time in the name, not a file time, which copies and restores change.
// The archive made now always stays and counts as the newest, whatever its
// name says (runs within one second, or a clock set back, give it a name
// older than those of archives made before), except before archives that
// runs started after this one have published meanwhile: those are newer
// still, and are never deleted here.
PruneResult prune_archives(platform::Platform& os, const PruneRequest& request);

}  // namespace tovik
