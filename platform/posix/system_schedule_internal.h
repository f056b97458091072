// The schedule as systemd units of the user's own: a timer that starts a
// service, which runs the program once. Written here, so that tests can
// check the units without a user manager.
#pragma once

#include <string>
#include <vector>

#include "platform/schedule.h"

namespace tovik::platform {

inline constexpr char kTimerUnit[] = "tovik-backup.timer";
inline constexpr char kServiceUnit[] = "tovik-backup.service";
// The reminder's check when the user's graphical session starts (log-on).
inline constexpr char kReminderUnit[] = "tovik-backup-reminders.service";

// ${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user; empty when neither
// variable gives a folder.
std::string user_unit_folder();

// "*-*-* 14:00:00", "Mon *-*-* 14:00:00"
std::string on_calendar(const Schedule& when);
// The program as the first word of a unit's command line: quoted, with '%'
// (a specifier) doubled. systemd takes no variable in a command's name, so a
// '$' stays as it is.
std::string exec_word(const std::string& program);
// Whether systemd takes this path as a command's name: it refuses one with
// quotes, backslashes or control characters in it.
bool exec_path_allowed(const std::string& program);
std::string timer_unit(const Schedule& when);
std::string service_unit(const std::string& program);
std::string reminder_unit(const std::string& program);

// What a command printed, and how it ended: its exit status, or -1 when it
// could not be started or was killed.
struct CommandResult {
    int status = -1;
    std::string output;  // standard output and error together
};
CommandResult run_command(const std::vector<std::string>& argv);

}  // namespace tovik::platform
