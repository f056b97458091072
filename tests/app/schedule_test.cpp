#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/schedule.h"
#include "app/settings.h"

namespace tovik {
namespace {

TEST(ScheduleTest, ValuesReadBackAsTheyAreWritten) {
    struct Case {
        const char* value;
        Schedule schedule;
        const char* described;
    };
    const Case cases[] = {
        {"daily 14:00", {Every::day, 0, 14, 0}, "every day at 14:00"},
        {"daily 00:00", {Every::day, 0, 0, 0}, "every day at 00:00"},
        {"daily 23:59", {Every::day, 0, 23, 59}, "every day at 23:59"},
        {"weekly Mon 14:00", {Every::week, 0, 14, 0}, "every week on Monday at 14:00"},
        {"weekly Wed 07:05", {Every::week, 2, 7, 5}, "every week on Wednesday at 07:05"},
        {"weekly Sun 21:30", {Every::week, 6, 21, 30}, "every week on Sunday at 21:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parse_schedule(c.value), c.schedule);
        EXPECT_EQ(format_schedule(c.schedule), c.value);
        EXPECT_EQ(describe_schedule(c.schedule), c.described);
    }
}

TEST(ScheduleTest, EveryDayAndTimeOfTheWeekFitsTheSetting) {
    for (int weekday = 0; weekday < 7; ++weekday) {
        for (const Every every : {Every::day, Every::week}) {
            const Schedule schedule{every, every == Every::week ? weekday : 0, 23, 59};
            const std::string value = format_schedule(schedule);
            EXPECT_LE(value.size(), kSettingSchedule.longest) << value;
            EXPECT_EQ(parse_schedule(value), schedule) << value;
        }
    }
}

TEST(ScheduleTest, NothingIsGuessedFromAValueThatCannotBeRead) {
    for (const char* value : {"",
                              "daily",
                              "daily 14",
                              "daily 14:0",
                              "daily 4:00",
                              "daily 24:00",
                              "daily 12:60",
                              "Daily 14:00",
                              "daily  14:00",
                              "daily 14:00 ",
                              " daily 14:00",
                              "weekly 14:00",
                              "weekly mon 14:00",
                              "weekly Monday 14:00",
                              "weekly Mon",
                              "weekly Xyz 14:00",
                              "monthly 14:00",
                              "daily 1a:00",
                              "daily 14-00",
                              "hourly"}) {
        EXPECT_EQ(parse_schedule(value), std::nullopt) << '"' << value << '"';
    }
}

TEST(ScheduleTest, ReminderDaysAreSevenWhenEmptyAndZeroTurnsThemOff) {
    struct Case {
        const char* value;
        std::optional<unsigned> days;
    };
    const Case cases[] = {{"", 7u},
                          {"0", 0u},
                          {"1", 1u},
                          {"14", 14u},
                          {"999", 999u},
                          {"1000", std::nullopt},
                          {"-1", std::nullopt},
                          {"7 ", std::nullopt},
                          {"x", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(parse_reminder_days(c.value), c.days) << c.value;
}

TEST(ScheduleTest, TheWindowsSettingsAreKnownSoAStoreThatHoldsThemIsNoTypo) {
    for (const char* name : {"Schedule", "schedule", "ReminderDays", "REMINDERDAYS", "Folders"}) {
        EXPECT_TRUE(is_known_setting(name)) << name;
    }
    EXPECT_FALSE(is_known_setting("Schedules"));
}

}  // namespace
}  // namespace tovik
