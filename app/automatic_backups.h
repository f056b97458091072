// "Back up these folders automatically": the Schedule setting and the
// system's schedule it stands for, kept saying the same. The system is told
// first, and the setting follows only what the system took; each front end
// shows what these give back and nothing of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/schedule.h"
#include "platform/platform.h"
#include "platform/schedule.h"

namespace tovik {

// The system's side: platform/schedule.h's in the program, a stand-in in
// the tests.
struct SystemSchedule {
    std::function<std::string()> unavailable;
    std::function<platform::ScheduleOutcome(const Schedule& when, const std::string& program)> register_schedule;
    std::function<platform::ScheduleOutcome()> remove_schedule;
};
// This system's.
SystemSchedule system_schedule();

struct AutomaticBackups {
    // What is in force: the Schedule setting's, which the system was given;
    // none when the backups are off.
    std::optional<Schedule> schedule;
    // Why this system cannot keep a schedule now; empty when it can.
    std::string unavailable;
    // What the user is told: a setting that cannot be read, what the system
    // refused and why. Empty when all went as asked.
    std::string message;
};

// The automatic backups as the window opens: the setting as the store holds
// it, given to the system again, so that a schedule removed by hand, or a
// program that moved, is not left on in name only. A value that cannot be
// read is off, and said; a schedule that the system does not take now stays
// on, and is said, to be tried again at the next opening.
AutomaticBackups load_automatic_backups(platform::Platform& os, const SystemSchedule& system);

// The user asked for `wanted` (none: off) while `now` was in force. After a
// failure nothing is left half set up: a schedule that could not be turned
// off stays on; one that could not be set is removed again, and the
// backups are then off, whatever was in force before, so that the setting
// never names a schedule the system may not hold.
AutomaticBackups apply_automatic_backups(platform::Platform& os, const SystemSchedule& system,
                                         const AutomaticBackups& now, const std::optional<Schedule>& wanted);

// What the window says under the controls: why there is no schedule to be
// had or what went wrong (`automatic.message`, `automatic.unavailable`),
// else, while a schedule is in force, when the backups run: "The folders
// are backed up every day at 12:00, and soon after the computer is on again
// if it was off then."; empty when they are off.
std::string automatic_backups_note(const AutomaticBackups& automatic);

// Said while the system is being given the schedule, which may take a while.
inline constexpr const char* kSettingUpAutomaticBackups = "Setting up the automatic backups…";

}  // namespace tovik
