// When something happened, in the words a list of backups shows: "today at
// 14:02", "yesterday at 09:15", "3 days ago", "never". The times are passed
// in, never read from a clock here, so that the words are the same for the
// same two times.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace tovik {

// `then` and `now` are local times. Days count by the calendar, not by 24
// hours: 23:59 is "yesterday" a minute after midnight. Beyond a day, the
// words grow coarser: days up to 13, then weeks, then months from two
// months on, then years. A time later than now (a clock set back, or one
// that ran ahead when the archive was made) is given in full, with
// "in the future", rather than counted backwards.
std::string when_text(const std::optional<platform::LocalTime>& then, const platform::LocalTime& now);

// When a backup was made, as a list of one folder's backups names it, where
// each must be told from the others: "today at 14:02", "yesterday at
// 09:15", "Monday 9 December at 09:15", with the year when it is not this
// year: "Monday 9 December 2024 at 09:15".
std::string backup_time_text(const platform::LocalTime& then, const platform::LocalTime& now);

// The same for a moment in seconds since 1970 (an archive's time, from its
// name), against the platform's clock now, both in its local time.
std::string when_text(platform::Platform& os, std::optional<int64_t> then_seconds);

}  // namespace tovik
