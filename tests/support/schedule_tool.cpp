// Registers or removes the schedule as the main window does, for the
// end-to-end test that runs it with a real systemd user manager:
//   schedule-tool register "daily 14:00" PROGRAM
//   schedule-tool remove
//   schedule-tool unavailable   (prints why no schedule can be kept, if so)
// Prints what failed, and exits 1 then.
#include <cstdio>
#include <string>

#include "app/schedule.h"
#include "platform/schedule.h"

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    tovik::platform::ScheduleOutcome outcome;
    if (command == "register" && argc == 4) {
        const auto when = tovik::parse_schedule(argv[2]);
        if (!when) {
            std::fprintf(stderr, "schedule-tool: cannot read the schedule %s\n", argv[2]);
            return 2;
        }
        outcome = tovik::platform::register_schedule(*when, argv[3]);
    } else if (command == "remove" && argc == 2) {
        outcome = tovik::platform::remove_schedule();
    } else if (command == "unavailable" && argc == 2) {
        std::printf("%s\n", tovik::platform::schedule_unavailable().c_str());
        return 0;
    } else {
        std::fprintf(stderr, "usage: schedule-tool register SCHEDULE PROGRAM | remove | unavailable\n");
        return 2;
    }
    if (outcome.done) return 0;
    std::fprintf(stderr, "%s\n", outcome.message.c_str());
    return 1;
}
