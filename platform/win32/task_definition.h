// What the Task Scheduler is given for the user's scheduled backups: the
// task's name and its definition, in the scheduler's XML. Plain text, so
// that what the system is asked to keep can be checked anywhere.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/schedule.h"

namespace tovik::platform {

// The argument that makes the program back up its remembered folders.
inline constexpr std::string_view kScheduledArgument = "--scheduled";

// One task per user: tasks share one folder across the users of a machine,
// so the user's name keeps two users' schedules apart. `user` as the system
// spells it (GetUserNameW).
std::string task_name(std::string_view user);

// The definition of a task that runs `program --scheduled` at `when`, from
// `first_day` on, only while the user is logged on, as soon as it can after
// a start it missed, and on battery as on mains.
std::string task_definition(const Schedule& when, const std::string& program, CalendarDate first_day);

// `text` with the characters that XML gives a meaning (& < > ") escaped.
std::string xml_escaped(std::string_view text);

}  // namespace tovik::platform
