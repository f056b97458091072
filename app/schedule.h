// The Schedule setting: when scheduled backups run, as one short value
// that a person can read and type: empty for none, "daily 14:00", or
// "weekly Mon 14:00", on the 24-hour local clock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/schedule.h"

namespace tovik {

// Nothing for an empty value (off) and for one that cannot be read (the
// caller says so): a schedule is never guessed from a typo.
std::optional<Schedule> parse_schedule(std::string_view value);
// The setting's value.
std::string format_schedule(const Schedule& schedule);
// "every day at 14:00", "every week on Monday at 14:00"
std::string describe_schedule(const Schedule& schedule);
// The three-letter names the setting takes, 0 Monday to 6 Sunday, and the
// whole ones the window shows.
std::string_view weekday_abbreviation(int weekday);
std::string_view weekday_name(int weekday);

// The ReminderDays setting: empty means 7, 0 means no reminder, otherwise
// a count of days up to 999; nothing for anything else.
inline constexpr unsigned kDefaultReminderDays = 7;
std::optional<unsigned> parse_reminder_days(std::string_view value);

}  // namespace tovik
