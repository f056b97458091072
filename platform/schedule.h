// Keeping a schedule with the system: the user's own timer that starts the
// program's scheduled backup, registered without administrator rights.
// One interface; posix/ and win32/ implement it.
#pragma once

#include <string>

namespace tovik {

enum class Every { day, week };

// When scheduled backups run, on the local clock. What the setting says of
// it, and how, is app/schedule.h's.
struct Schedule {
    Every every = Every::day;
    int weekday = 0;  // with Every::week: 0 Monday ... 6 Sunday
    int hour = 0;     // 0..23, local time
    int minute = 0;   // 0..59
    bool operator==(const Schedule&) const = default;
};

}  // namespace tovik

namespace tovik::platform {

// The exit status of a scheduled backup that found its backup folder not
// connected (an unplugged drive): the system starts it again a while later,
// until the folder is back, besides at the next scheduled time.
inline constexpr int kExitWaitingForBackupFolder = 75;
// How long the system waits before it starts such a backup again, and, on
// Windows, whose scheduler needs a bound, how many times at most (two hours).
inline constexpr int kWaitingRetryMinutes = 10;
inline constexpr int kWaitingRetries = 12;

struct ScheduleOutcome {
    bool done = false;
    std::string message;  // when not done: what failed and why, for the user
};

// Why this system cannot keep a schedule for this user now; empty when it can.
std::string schedule_unavailable();
// Registers, or replaces, the user's schedule that runs `program --scheduled`.
ScheduleOutcome register_schedule(const Schedule& when, const std::string& program);
// Removes what register_schedule registered; done when nothing is left registered.
ScheduleOutcome remove_schedule();

}  // namespace tovik::platform
