// The reminder: a remembered folder whose newest complete archive is older
// than the ReminderDays setting allows (or that has none, ReminderDays
// after it was added) is overdue. The
// main window marks it in its list; a scheduled or log-on check tells the
// user once for each such archive, and again only once a newer one is
// overdue in turn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/backup_archives.h"
#include "platform/platform.h"

namespace tovik {

struct Overdue {
    std::string folder;
    // The newest complete archive's time in seconds since 1970; none when
    // the folder has no complete archive at all.
    std::optional<int64_t> newest_complete;
    bool operator==(const Overdue&) const = default;
};

// Whether a folder whose newest complete archive is `newest_complete` is
// overdue at `now`, for a reminder after `days` days (0: never).
bool is_overdue(std::optional<int64_t> newest_complete, unsigned days, int64_t now);

// The ReminderDays setting as the store holds it now: 7 when it is empty,
// missing or cannot be read (a typo must not turn reminders off silently).
unsigned reminder_days(platform::Platform& os);
// Saves the ReminderDays setting; what to tell the user when the store
// refuses it, empty once it is saved.
std::string save_reminder_days(platform::Platform& os, unsigned days);

// Whether a folder with no complete backup at all is overdue: once `days`
// days have passed since it was first checked (its first check is
// recorded now), not at once.
bool due_without_backup(platform::Platform& os, const std::string& folder, unsigned days, int64_t now);

// The folder's state against the archives on the disk now, those made at
// the places it was located from (`earlier`) among them; nothing when it is
// not overdue, or when no backup folder is chosen. A folder without a
// complete backup is overdue as due_without_backup says.
std::optional<Overdue> overdue_folder(platform::Platform& os, std::string_view backup_folder, const std::string& folder,
                                      const std::vector<std::string>& earlier, unsigned days, int64_t now);

// What the list and the notification say: "No complete backup for 9 days",
// "No complete backup yet".
std::string overdue_text(const Overdue& overdue, int64_t now);

// Of the overdue folders, those not told of yet for the same archive, which
// are then recorded as told (beside the log of runs); the record forgets
// folders that are no longer overdue, so that they are told again when they
// next are.
std::vector<Overdue> not_yet_told(platform::Platform& os, const std::vector<Overdue>& overdue);

// Forgets that these folders were told of, when the notice never reached
// the user (no notification service answered): the next check tells them.
void forget_told(platform::Platform& os, const std::vector<std::string>& folders);

}  // namespace tovik
