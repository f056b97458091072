// Room on the backup folder's disk for the archive a run is about to write.
// A run that would fill the disk is refused before it writes anything, or
// first makes room by deleting old archives of the same folder that Keep
// lets go: an archive cut off by a full disk is no backup, and the file it
// leaves keeps every later run, and every other program, from writing there.
//
// The estimate of what the archive takes: the newest complete archive of
// the same folder, when there is one, for a repeat run's archive holds
// nearly what the last one held; otherwise (a first run), the most that an
// archive of the files can take, which deflate never exceeds: a refused run
// that would have fitted costs the user a look at the disk, a disk filled to
// the last byte costs every program on it. The newest archive is never taken
// above that bound (files deleted since). Where the estimate is still too
// low (files grown since the last run), the run meets the full disk and
// deletes its unfinished archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/backup_archives.h"
#include "app/keep_rule.h"
#include "platform/platform.h"

namespace tovik {

// The most bytes an archive of `files` files holding `file_bytes` bytes, whose
// paths take `path_bytes`, can take: each file's bytes as deflate's stored
// blocks hold them (5 bytes per 65,535), each entry's records with every
// field that a large or encrypted entry adds, and the end records with the
// longest comment.
uint64_t archive_size_bound(uint64_t files, uint64_t file_bytes, uint64_t path_bytes);

// What the run is expected to write: the newest complete archive's size, but
// never more than `bound`; `bound` itself without such an archive.
uint64_t archive_size_estimate(std::optional<uint64_t> newest_complete, uint64_t bound);

// The free space a run needs for an archive of `estimate` bytes: the
// estimate and a margin, so that the disk is never left without a byte free
// (the log of runs, the settings, and every other program writing there need
// some) and a repeat run's archive may have grown a little: 1 % of the
// estimate, and at least 1 MiB.
uint64_t room_needed(uint64_t estimate);

// Which archives go to make room, and whether the run then fits.
struct RoomChoice {
    bool fits = false;
    // Indexes into the archives, in the order they are deleted; empty when
    // the run fits as it is, or when it would not fit even after deleting
    // every archive that may go (nothing is deleted for a run that cannot
    // be made).
    std::vector<std::size_t> deletions;
    // What deleting every archive that may go would free.
    uint64_t freeable = 0;
};

// Where `free` falls short of `needed` and deleting is allowed (Keep is not
// keep-all): first, oldest first, the archives that Keep deletes at the end
// of the run anyway (`by_keep`), then the oldest archives older than the
// newest complete one, as many as it takes. The newest complete archive (the
// newest of all when none is complete) never goes.
RoomChoice choose_room(uint64_t needed, uint64_t free, const std::vector<BackupArchive>& archives,
                       const std::vector<std::size_t>& by_keep, bool may_delete);

// The archives that Keep deletes at the end of a complete run, once the
// run's own archive, made at `now`, counts among them: indexes into
// `archives`.
std::vector<std::size_t> deleted_by_keep(platform::Platform& os, const std::vector<BackupArchive>& archives,
                                         const KeepRule& keep, int64_t now);

// One run's question: its files, and where its archive goes.
struct RoomRequest {
    BackupIdentity identity;
    // The Folder setting, as the messages name it.
    std::string backup_folder;
    // The folder's name, as the messages call the backup: "Documents".
    std::string name;
    uint64_t files = 0;
    uint64_t file_bytes = 0;
    uint64_t path_bytes = 0;
    KeepRule keep;
};

// What the disk holds now, and what the run would do about it.
struct RoomPlan {
    // None where the system cannot say: the run then goes on as it always
    // did, and a full disk still ends it cleanly.
    std::optional<uint64_t> free;
    uint64_t needed = 0;
    // The backup's archives, listed only when the bound did not fit.
    std::vector<BackupArchive> archives;
    RoomChoice choice;
};

// Looks, deleting nothing.
RoomPlan plan_room(platform::Platform& os, const RoomRequest& request);

struct RoomResult {
    bool fits = true;
    // What the run tells, in order: what was deleted and why, what could not
    // be, and, when it does not fit, why the run writes nothing.
    std::vector<std::string> messages;
};

// Deletes what the plan chose, and tells whether the run fits now. Called
// with the archive folder's lock held, so that no other run prunes or
// publishes meanwhile, and with a plan made under it.
RoomResult make_room(platform::Platform& os, const RoomRequest& request, const RoomPlan& plan);

// "The backup of Documents needs about 9.8 GB, and /media/usb has 2.1 GB
// free. Free some space, or set Keep to delete old backups."
std::string room_refusal_text(std::string_view name, uint64_t needed, std::string_view backup_folder, uint64_t free,
                              bool keep_all, uint64_t freeable);
// "Deleted 2 old backups of Documents to make room: …"
std::string room_deleted_text(std::string_view name, const std::vector<std::string>& paths, uint64_t needed,
                              std::string_view backup_folder, uint64_t free);
// Said after a write that met a full disk, once the unfinished archive is
// deleted.
std::string disk_full_deleted_text(std::string_view name, bool keep_all);

}  // namespace tovik
