// The automatic backups as both main windows show them: the Schedule
// setting and the system's schedule kept saying the same, against a
// stand-in for the system that records what it was asked.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/automatic_backups.h"
#include "app/reminder.h"
#include "app/settings.h"
#include "tests/support/test_platform.h"

namespace tovik {
namespace {

constexpr Schedule kDaily{Every::day, 0, 14, 0};
constexpr Schedule kWeekly{Every::week, 2, 7, 5};

// The system's schedule, as a test sets it up: why it cannot keep one, and
// what it refuses (empty: nothing).
struct StandIn {
    std::string unavailable;
    std::string refuse_register;
    std::string refuse_remove;
};

class AutomaticBackupsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::TestPlatform platform_;
    test::ScopedSettings settings{dir / "config"};
    StandIn stand_in;
    // What the system was asked, in order: "register daily 14:00 <program>", "remove".
    std::vector<std::string> asked;

    SystemSchedule system() {
        return {[this] { return stand_in.unavailable; },
                [this](const Schedule& when, const std::string& program) {
                    asked.push_back("register " + format_schedule(when) + " " + program);
                    return platform::ScheduleOutcome{stand_in.refuse_register.empty(), stand_in.refuse_register};
                },
                [this] {
                    asked.push_back("remove");
                    return platform::ScheduleOutcome{stand_in.refuse_remove.empty(), stand_in.refuse_remove};
                }};
    }

    // The Schedule setting as the store holds it; none when it is not there.
    std::optional<std::string> stored() {
        std::string value;
        if (platform_.open_settings() != platform::StoreState::opened ||
            platform_.read_setting(std::string(kSettingSchedule.name), kSettingSchedule.longest + 1, value) !=
                platform::SettingStatus::ok) {
            return std::nullopt;
        }
        return value;
    }

    static std::string registered(const Schedule& when) {
        return "register " + format_schedule(when) + " " + platform::program_path();
    }
};

// What the window opens with: the setting, given to the system again.
TEST_F(AutomaticBackupsTest, TheSettingIsGivenToTheSystemAgainAsTheWindowOpens) {
    const struct {
        const char* what;
        std::optional<std::string> content;
        StandIn system;
        std::optional<Schedule> schedule;
        std::string message;
        std::vector<std::string> asked;
    } cases[] = {
        {"no settings file", std::nullopt, {}, std::nullopt, "", {}},
        {"no Schedule setting", "Folder=/b\n", {}, std::nullopt, "", {}},
        {"off", "Schedule=\n", {}, std::nullopt, "", {}},
        {"daily", "Schedule=daily 14:00\n", {}, kDaily, "", {registered(kDaily)}},
        {"weekly", "Schedule=weekly Wed 07:05\n", {}, kWeekly, "", {registered(kWeekly)}},
        {"a value that cannot be read",
         "Schedule=daily 4pm\n",
         {},
         std::nullopt,
         "The Schedule setting cannot be read: \"daily 4pm\". Choose when to back up, then tick the box.",
         {}},
        {"a control character in it",
         "Schedule=daily\x1b 14:00\n",
         {},
         std::nullopt,
         "The Schedule setting cannot be read: \"daily\\x1B 14:00\". Choose when to back up, then tick the box.",
         {}},
        {"the system refuses it",
         "Schedule=daily 14:00\n",
         {"", "no room", ""},
         kDaily,
         "The schedule could not be kept: no room",
         {registered(kDaily)}},
        {"no system to keep it",
         "Schedule=daily 14:00\n",
         {"no manager", "", ""},
         kDaily,
         "The schedule could not be kept: no manager",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir config;
        test::ScopedSettings scoped{config.path()};
        if (c.content) scoped.write(*c.content);
        stand_in = c.system;
        asked.clear();
        const AutomaticBackups loaded = load_automatic_backups(platform_, system());
        EXPECT_EQ(loaded.schedule, c.schedule);
        EXPECT_EQ(loaded.message, c.message);
        EXPECT_EQ(loaded.unavailable, c.system.unavailable);
        EXPECT_EQ(asked, c.asked);
        // Opening changes no setting, whatever the system said.
        if (c.content) {
            EXPECT_EQ(test::read_file(scoped.file()), *c.content);
        }
    }
}

// Each change goes to the system first; the setting follows what it took.
TEST_F(AutomaticBackupsTest, TheSettingFollowsWhatTheSystemTook) {
    const struct {
        const char* what;
        std::optional<Schedule> before;
        std::optional<Schedule> wanted;
        StandIn system;
        std::optional<Schedule> after;
        std::string message;
        std::optional<std::string> stored;
        std::vector<std::string> asked;
    } cases[] = {
        {"turned on", std::nullopt, kDaily, {}, kDaily, "", "daily 14:00", {registered(kDaily)}},
        {"a new time", kDaily, kWeekly, {}, kWeekly, "", "weekly Wed 07:05", {registered(kWeekly)}},
        {"turned off", kDaily, std::nullopt, {}, std::nullopt, "", "", {"remove"}},
        {"the same again", kDaily, kDaily, {}, kDaily, "", "daily 14:00", {}},
        {"off and left off", std::nullopt, std::nullopt, {}, std::nullopt, "", std::nullopt, {}},
        {"turned on with no system to keep it",
         std::nullopt,
         kDaily,
         {"no manager", "", ""},
         std::nullopt,
         "no manager",
         std::nullopt,
         {}},
        {"turned on and refused",
         std::nullopt,
         kDaily,
         {"", "refused", ""},
         std::nullopt,
         "The schedule could not be set: refused",
         "",
         {registered(kDaily), "remove"}},
        // What was in force before goes too: the system may hold part of
        // the new one, or none, and the setting must not say otherwise.
        {"a new time refused",
         kDaily,
         kWeekly,
         {"", "refused", ""},
         std::nullopt,
         "The schedule could not be set: refused",
         "",
         {registered(kWeekly), "remove"}},
        // Off needs no manager: what was written goes all the same.
        {"turned off with no system to keep one",
         kDaily,
         std::nullopt,
         {"no manager", "", ""},
         std::nullopt,
         "",
         "",
         {"remove"}},
        {"turning off refused",
         kDaily,
         std::nullopt,
         {"", "", "in use"},
         kDaily,
         "The schedule could not be turned off: in use",
         "daily 14:00",
         {"remove"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir config;
        test::ScopedSettings scoped{config.path()};
        if (c.before) scoped.write("Schedule=" + format_schedule(*c.before) + "\n");
        stand_in = c.system;
        asked.clear();
        const AutomaticBackups now{c.before, "", "an earlier message"};
        const AutomaticBackups after = apply_automatic_backups(platform_, system(), now, c.wanted);
        EXPECT_EQ(after.schedule, c.after);
        EXPECT_EQ(after.message, c.message);
        EXPECT_EQ(stored(), c.stored);
        EXPECT_EQ(asked, c.asked);
    }
}

// The system took it, the store did not: the schedule is in force, and the
// user is told where the setting could not be saved, and why.
TEST_F(AutomaticBackupsTest, ASettingThatCannotBeSavedIsSaid) {
    platform_.settings_rename_fails = [](const std::string&) { return true; };
    const std::string not_saved = "The settings could not be saved in " + settings.file() + ": Input/output error.";
    const AutomaticBackups on = apply_automatic_backups(platform_, system(), {}, kDaily);
    EXPECT_EQ(on.schedule, kDaily);
    EXPECT_EQ(on.message, not_saved);
    stand_in.refuse_register = "refused";
    const AutomaticBackups refused = apply_automatic_backups(platform_, system(), on, kWeekly);
    EXPECT_EQ(refused.schedule, std::nullopt);
    EXPECT_EQ(refused.message, "The schedule could not be set: refused\n" + not_saved);
}

TEST_F(AutomaticBackupsTest, ReminderDaysAreSavedOrTheFailureSaid) {
    EXPECT_EQ(save_reminder_days(platform_, 3), "");
    EXPECT_EQ(reminder_days(platform_), 3u);
    platform_.settings_rename_fails = [](const std::string&) { return true; };
    EXPECT_EQ(save_reminder_days(platform_, 0),
              "The settings could not be saved in " + settings.file() + ": Input/output error.");
    EXPECT_EQ(reminder_days(platform_), 3u);
}

TEST(AutomaticBackupsNoteTest, TheNoteSaysWhatWentWrongElseWhenTheBackupsRun) {
    const Schedule weekly{Every::week, 2, 9, 5};
    const struct {
        AutomaticBackups automatic;
        std::string note;
    } cases[] = {
        {{}, ""},
        {{weekly, "", ""},
         "The folders are backed up every week on Wednesday at 09:05, and soon after the computer is on again if it "
         "was off then."},
        {{weekly, "No task scheduler", ""}, "No task scheduler"},
        {{weekly, "No task scheduler", "Access is denied."}, "Access is denied."},
        {{std::nullopt, "No task scheduler", ""}, "No task scheduler"},
    };
    for (const auto& c : cases) EXPECT_EQ(automatic_backups_note(c.automatic), c.note);
}

}  // namespace
}  // namespace tovik
