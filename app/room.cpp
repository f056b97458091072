#include "app/room.h"

#include <algorithm>

#include "app/printable.h"
#include "app/progress_text.h"
#include "app/run_messages.h"
#include "zip/record_layout.h"

namespace tovik {

namespace {

// The most that deflate adds to bytes it cannot compress: a stored block's
// header and lengths, 5 bytes, for every block. Blocks hold tens of
// kilobytes; one for every 4 KiB is more than the compressor ever ends.
constexpr uint64_t kStoredBlockOverhead = 5;
constexpr uint64_t kBytesPerStoredBlock = 4096;
// Encryption's own bytes before and after an entry's data: AES's salt (16),
// password verifier (2) and authentication code (10), more than traditional
// encryption's header of 12.
constexpr uint64_t kEncryptionBound = 28;
// The central header's zip64 field with all three values.
constexpr uint64_t kCentralZip64Bound = 4 + 3 * 8;
constexpr uint64_t kEntryRecordsBound = kLocalHeaderFixedSize + kLocalExtraSize + kLocalZip64ExtraSize + kAesExtraSize +
                                        kZip64DataDescriptorSize + kCentralHeaderFixedSize + kCentralExtraSize +
                                        kCentralZip64Bound + kAesExtraSize + kEncryptionBound + kStoredBlockOverhead;
constexpr uint64_t kEndRecordsBound = kZip64EndRecordSize + kZip64LocatorSize + kEndRecordSize + kMaxCommentLength;

constexpr uint64_t kMinimumMargin = uint64_t{1} << 20;
constexpr uint64_t kMarginShare = 100;

constexpr const char* kAdviceKeepAll = "Free some space, or set Keep to delete old backups.";
constexpr const char* kAdviceFreeSpace = "Free some space.";

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::string files_named(const std::vector<std::string>& paths) {
    std::string text;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i != 0) text += ", ";
        text += printable(paths[i]);
    }
    return text;
}

// Where the free space is asked: the archive folder once it is there, else
// the backup folder it will be made in.
std::optional<uint64_t> free_space_for(platform::Platform& os, const RoomRequest& request) {
    if (const auto free = os.free_space(request.identity.folder)) return free;
    return os.free_space(request.backup_folder);
}

}  // namespace

uint64_t archive_size_bound(uint64_t files, uint64_t file_bytes, uint64_t path_bytes) {
    uint64_t bound = saturating_add(file_bytes, file_bytes / kBytesPerStoredBlock * kStoredBlockOverhead);
    // Every name is written twice, in its local and its central header.
    bound = saturating_add(bound, saturating_add(path_bytes, path_bytes));
    bound = saturating_add(bound, files > UINT64_MAX / kEntryRecordsBound ? UINT64_MAX : files * kEntryRecordsBound);
    return saturating_add(bound, kEndRecordsBound);
}

uint64_t archive_size_estimate(std::optional<uint64_t> newest_complete, uint64_t bound) {
    return newest_complete ? std::min(*newest_complete, bound) : bound;
}

uint64_t room_needed(uint64_t estimate) {
    return saturating_add(estimate, std::max(kMinimumMargin, estimate / kMarginShare));
}

RoomChoice choose_room(uint64_t needed, uint64_t free, const std::vector<BackupArchive>& archives,
                       const std::vector<std::size_t>& by_keep, bool may_delete) {
    RoomChoice choice;
    if (free >= needed) {
        choice.fits = true;
        return choice;
    }
    if (!may_delete || archives.empty()) return choice;
    const auto newer = [&archives](std::size_t a, std::size_t b) {
        return is_newer(archives[a].stamp, archives[b].stamp);
    };
    const auto oldest_first = [&newer](std::size_t a, std::size_t b) { return newer(b, a); };
    // The last good copy: the newest complete archive; when none is complete,
    // the newest, which holds the most of what the folder held last.
    std::optional<std::size_t> spared;
    for (const bool complete_only : {true, false}) {
        for (std::size_t i = 0; i < archives.size(); ++i) {
            if (complete_only && !archives[i].complete) continue;
            if (!spared || newer(i, *spared)) spared = i;
        }
        if (spared) break;
    }
    std::vector<std::size_t> first;
    for (const std::size_t i : by_keep) {
        if (i < archives.size() && i != *spared) first.push_back(i);
    }
    std::sort(first.begin(), first.end(), oldest_first);
    first.erase(std::unique(first.begin(), first.end()), first.end());
    std::vector<std::size_t> then;
    for (std::size_t i = 0; i < archives.size(); ++i) {
        if (newer(*spared, i) && std::find(first.begin(), first.end(), i) == first.end()) then.push_back(i);
    }
    std::sort(then.begin(), then.end(), oldest_first);
    for (const auto* list : {&first, &then}) {
        for (const std::size_t i : *list) {
            choice.deletions.push_back(i);
            choice.freeable = saturating_add(choice.freeable, archives[i].size);
            if (saturating_add(free, choice.freeable) >= needed) {
                choice.fits = true;
                return choice;
            }
        }
    }
    // Deleting would not make the run possible: nothing goes for it.
    choice.deletions.clear();
    return choice;
}

std::vector<std::size_t> deleted_by_keep(platform::Platform& os, const std::vector<BackupArchive>& archives,
                                         const KeepRule& keep, int64_t now) {
    std::vector<KeepCandidate> candidates;
    for (const BackupArchive& archive : archives) candidates.push_back({archive.stamp, archive.complete, false});
    // The run's own archive, as pruning will count it once it is complete.
    const platform::CalendarDate today = os.local_time(now).date;
    const auto date = static_cast<uint32_t>(today.year * 10'000 + today.month * 100 + today.day);
    candidates.push_back({{date, static_cast<uint32_t>(now), false}, true, true});
    std::vector<std::size_t> deleted = archives_to_delete(os, candidates, keep, now);
    std::erase(deleted, archives.size());
    return deleted;
}

RoomPlan plan_room(platform::Platform& os, const RoomRequest& request) {
    RoomPlan plan;
    plan.free = free_space_for(os, request);
    const uint64_t bound = archive_size_bound(request.files, request.file_bytes, request.path_bytes);
    plan.needed = room_needed(bound);
    if (!plan.free || *plan.free >= plan.needed) {
        plan.choice.fits = true;
        return plan;
    }
    plan.archives = backup_archives(os, request.identity).value_or(std::vector<BackupArchive>{});
    std::optional<BackupArchive> newest_complete;
    for (const BackupArchive& archive : plan.archives) {
        if (archive.complete && (!newest_complete || is_newer(archive.stamp, newest_complete->stamp))) {
            newest_complete = archive;
        }
    }
    plan.needed = room_needed(
        archive_size_estimate(newest_complete ? std::optional<uint64_t>(newest_complete->size) : std::nullopt, bound));
    const bool keep_all = request.keep.kind == KeepRule::Kind::all;
    plan.choice = choose_room(
        plan.needed, *plan.free, plan.archives,
        keep_all ? std::vector<std::size_t>{} : deleted_by_keep(os, plan.archives, request.keep, os.now_seconds()),
        !keep_all);
    return plan;
}

RoomResult make_room(platform::Platform& os, const RoomRequest& request, const RoomPlan& plan) {
    RoomResult result;
    if (!plan.free) return result;
    if (!plan.choice.fits) {
        result.fits = false;
        result.messages.push_back(room_refusal_text(request.name, plan.needed, request.backup_folder, *plan.free,
                                                    request.keep.kind == KeepRule::Kind::all, plan.choice.freeable));
        return result;
    }
    if (plan.choice.deletions.empty()) return result;
    std::vector<std::string> deleted;
    std::vector<std::string> not_deleted;
    for (const std::size_t i : plan.choice.deletions) {
        const std::string& path = plan.archives[i].path;
        if (const platform::Done removed = os.remove_file(path)) {
            deleted.push_back(path);
        } else {
            not_deleted.push_back(messages::cannot_delete_old_backup(path, removed.reason()));
        }
    }
    if (!deleted.empty()) {
        result.messages.push_back(
            room_deleted_text(request.name, deleted, plan.needed, request.backup_folder, *plan.free));
    }
    result.messages.insert(result.messages.end(), not_deleted.begin(), not_deleted.end());
    // What the disk says now, not what the sizes promised.
    const uint64_t free_now = free_space_for(os, request).value_or(not_deleted.empty() ? plan.needed : 0);
    if (free_now < plan.needed) {
        result.fits = false;
        result.messages.push_back(
            room_refusal_text(request.name, plan.needed, request.backup_folder, free_now, false, 0));
    }
    return result;
}

std::string room_refusal_text(std::string_view name, uint64_t needed, std::string_view backup_folder, uint64_t free,
                              bool keep_all, uint64_t freeable) {
    std::string text = "The backup of " + printable(name) + " needs about " + size_text(needed) + ", and " +
                       printable(backup_folder) + " has " + size_text(free) + " free";
    if (keep_all) return text + ". " + kAdviceKeepAll;
    if (freeable != 0) {
        text += ", " + size_text(saturating_add(free, freeable)) + " with every old backup of " + printable(name) +
                " deleted that may go to make room";
    }
    return text + " (the newest complete backup always stays). " + kAdviceFreeSpace;
}

std::string room_deleted_text(std::string_view name, const std::vector<std::string>& paths, uint64_t needed,
                              std::string_view backup_folder, uint64_t free) {
    const std::string count = paths.size() == 1 ? "1 old backup" : count_text(paths.size()) + " old backups";
    return "Deleted " + count + " of " + printable(name) + " to make room: " + files_named(paths) +
           ". The backup needs about " + size_text(needed) + ", and " + printable(backup_folder) + " had " +
           size_text(free) + " free.";
}

std::string disk_full_deleted_text(std::string_view name, bool keep_all) {
    return "The unfinished backup of " + printable(name) +
           " is deleted: left on the full disk, it would keep every later backup, and every other program, from "
           "writing there. " +
           (keep_all ? kAdviceKeepAll : kAdviceFreeSpace);
}

}  // namespace tovik
