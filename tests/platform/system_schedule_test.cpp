// The schedule's systemd units as they are written, checked by systemd's own
// reader of units (systemd-analyze verify), for every kind of schedule and
// for programs whose paths hold what a unit's command line must escape.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/system_schedule_internal.h"
#include "tests/support/test_platform.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;

TEST(SystemScheduleTest, OnCalendarNamesTheDayAndTheTime) {
    EXPECT_EQ(platform::on_calendar({Every::day, 0, 14, 0}), "*-*-* 14:00:00");
    EXPECT_EQ(platform::on_calendar({Every::day, 3, 7, 5}), "*-*-* 07:05:00");
    EXPECT_EQ(platform::on_calendar({Every::week, 0, 14, 0}), "Mon *-*-* 14:00:00");
    EXPECT_EQ(platform::on_calendar({Every::week, 6, 23, 59}), "Sun *-*-* 23:59:00");
}

TEST(SystemScheduleTest, TheTimerCatchesUpOnAMissedRunAndStartsTheService) {
    const std::string timer = platform::timer_unit({Every::week, 2, 9, 30});
    EXPECT_NE(timer.find("\nOnCalendar=Wed *-*-* 09:30:00\n"), std::string::npos) << timer;
    EXPECT_NE(timer.find("\nPersistent=true\n"), std::string::npos) << timer;
    EXPECT_NE(timer.find("\nUnit=tovik-backup.service\n"), std::string::npos) << timer;
    EXPECT_NE(timer.find("\nWantedBy=timers.target\n"), std::string::npos) << timer;
    const std::string service = platform::service_unit("/usr/bin/tovik-backup");
    EXPECT_NE(service.find("\nExecStart=\"/usr/bin/tovik-backup\" --scheduled\n"), std::string::npos) << service;
    const std::string reminder = platform::reminder_unit("/usr/bin/tovik-backup");
    EXPECT_NE(reminder.find("\nExecStart=\"/usr/bin/tovik-backup\" --check-reminders\n"), std::string::npos)
        << reminder;
    EXPECT_NE(reminder.find("\nWantedBy=graphical-session.target\n"), std::string::npos) << reminder;
}

TEST(SystemScheduleTest, TheProgramsPathIsOneWordWhateverItHolds) {
    EXPECT_EQ(platform::exec_word("/usr/bin/tovik-backup"), "\"/usr/bin/tovik-backup\"");
    EXPECT_EQ(platform::exec_word("/opt/my apps/t"), "\"/opt/my apps/t\"");
    EXPECT_EQ(platform::exec_word("/100%/$HOME;*"), "\"/100%%/$HOME;*\"");
}

TEST(SystemScheduleTest, APathSystemdRefusesAsACommandIsToldNotWritten) {
    for (const char* path : {"/usr/bin/tovik-backup", "/opt/my apps/100% $HOME/t", "/caf\xc3\xa9/t"}) {
        EXPECT_TRUE(platform::exec_path_allowed(path)) << path;
    }
    for (const char* path : {"", "relative/t", "/a\"b/t", "/a'b/t", "/a\\b/t", "/a\nb/t", "/a\tb/t"}) {
        EXPECT_FALSE(platform::exec_path_allowed(path)) << path;
    }
    const platform::ScheduleOutcome refused = platform::register_schedule({}, "/a\"b/tovik-backup");
    EXPECT_FALSE(refused.done);
    EXPECT_NE(refused.message.find("/a\"b/tovik-backup"), std::string::npos) << refused.message;
}

TEST(SystemScheduleTest, UnitsGoWhereTheUserManagerLooksForThem) {
    {
        test::ScopedEnvironment config("XDG_CONFIG_HOME", "/home/me/cfg");
        EXPECT_EQ(platform::user_unit_folder(), "/home/me/cfg/systemd/user");
    }
    test::ScopedEnvironment config("XDG_CONFIG_HOME", "");
    test::ScopedEnvironment home("HOME", "/home/me");
    EXPECT_EQ(platform::user_unit_folder(), "/home/me/.config/systemd/user");
}

// systemd-analyze reads the units as the user manager would, and fails on
// a calendar it cannot parse, a command that is not executable, or any
// setting it does not know.
TEST(SystemScheduleTest, SystemdAcceptsTheUnitsForEveryScheduleAndProgramPath) {
    if (platform::run_command({"systemd-analyze", "--version"}).status != 0) {
        // A skip checks nothing: a run that must check everything fails.
        const char* require_all = std::getenv("TOVIK_REQUIRE_ALL");
        ASSERT_FALSE(require_all != nullptr && std::string(require_all) == "1")
            << "systemd-analyze is not installed (scripts/install-deps.sh test), and TOVIK_REQUIRE_ALL=1 forbids skips";
        GTEST_SKIP() << "systemd-analyze is not installed (scripts/install-deps.sh test)";
    }
    test::TempDir dir;
    const std::string runtime = dir / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    test::ScopedEnvironment runtime_dir("XDG_RUNTIME_DIR", runtime);
    const std::vector<std::string> programs = {"plain/tovik-backup", "with blank/tovik backup",
                                               "100% $HOME ${X} *?[;]&#~/caf\xc3\xa9", "specifiers %h %n/tovik-backup"};
    const std::vector<Schedule> schedules = {{Every::day, 0, 0, 0},
                                             {Every::day, 0, 23, 59},
                                             {Every::week, 0, 14, 0},
                                             {Every::week, 6, 7, 5}};
    int n = 0;
    for (const std::string& relative : programs) {
        const std::string program = dir / relative;
        fs::create_directories(fs::path(program).parent_path());
        fs::copy_file("/bin/true", program);
        for (const Schedule& when : schedules) {
            const std::string units = dir / ("units" + std::to_string(n++));
            fs::create_directories(units);
            test::write_file(units + "/" + platform::kTimerUnit, platform::timer_unit(when));
            test::write_file(units + "/" + platform::kServiceUnit, platform::service_unit(program));
            test::write_file(units + "/" + platform::kReminderUnit, platform::reminder_unit(program));
            const auto verified = platform::run_command(
                {"systemd-analyze", "--user", "verify", units + "/" + platform::kTimerUnit,
                 units + "/" + platform::kServiceUnit, units + "/" + platform::kReminderUnit});
            EXPECT_EQ(verified.status, 0) << program << "\n" << verified.output;
            EXPECT_EQ(verified.output, "") << program;
        }
        // Each unit holds the program's path as the condition of its run:
        // met while the program is there, not once it is gone.
        const auto conditions_met = [&] {
            std::vector<int> met;
            for (const std::string& unit : {platform::service_unit(program), platform::reminder_unit(program)}) {
                const std::size_t start = unit.find("\nConditionFileIsExecutable=");
                EXPECT_NE(start, std::string::npos) << unit;
                if (start == std::string::npos) continue;
                const std::string line = unit.substr(start + 1, unit.find('\n', start + 1) - start - 1);
                met.push_back(platform::run_command({"systemd-analyze", "--user", "condition", line}).status);
            }
            return met;
        };
        EXPECT_EQ(conditions_met(), (std::vector<int>{0, 0})) << program;
        fs::remove(program);
        EXPECT_EQ(conditions_met(), (std::vector<int>{1, 1})) << program;
    }
}

TEST(SystemScheduleTest, AServiceThatFindsTheBackupFolderAwayRunsAgainLater) {
    const std::string service = platform::service_unit("/usr/bin/tovik-backup");
    EXPECT_NE(service.find("\nSuccessExitStatus=1 3\n"), std::string::npos) << service;
    EXPECT_NE(service.find("\nRestart=on-failure\n"), std::string::npos) << service;
    EXPECT_EQ(service.find("75"), std::string::npos) << "75 is the one failure left, and restarted: " << service;
    EXPECT_NE(service.find("\nRestartPreventExitStatus=2 130\n"), std::string::npos) << service;
    EXPECT_NE(service.find("\nRestartSec=10min\n"), std::string::npos) << service;
}

}  // namespace
}  // namespace tovik
