// The Windows task's definition, checked here since it is plain text: what
// the Task Scheduler would run, when, and under which conditions.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/task_definition.h"

namespace tovik::platform {
namespace {

// The text between <tag> and </tag>, the first of them; "(none)" without one.
std::string element(const std::string& xml, const std::string& tag) {
    const std::string open = "<" + tag + ">";
    const std::size_t start = xml.find(open);
    if (start == std::string::npos) return "(none)";
    const std::size_t end = xml.find("</" + tag + ">", start);
    if (end == std::string::npos) return "(unclosed)";
    return xml.substr(start + open.size(), end - start - open.size());
}

TEST(TaskDefinition, TriggerStartsOnTheFirstDayAtTheTimeAndRepeatsDailyOrOnTheWeekday) {
    const struct {
        Schedule when;
        CalendarDate first_day;
        const char* start;
        const char* repeat;  // the element that says how it repeats, and what it holds
        const char* repeat_inside;
    } cases[] = {
        {{Every::day, 0, 14, 0},
         {2026, 12, 14},
         "2026-12-14T14:00:00",
         "ScheduleByDay",
         "\n        <DaysInterval>1</DaysInterval>\n      "},
        {{Every::day, 3, 0, 5},
         {2027, 1, 2},
         "2027-01-02T00:05:00",
         "ScheduleByDay",
         "\n        <DaysInterval>1</DaysInterval>\n      "},
        {{Every::week, 0, 23, 59},
         {2026, 2, 28},
         "2026-02-28T23:59:00",
         "ScheduleByWeek",
         "\n        <DaysOfWeek><Monday /></DaysOfWeek>\n        <WeeksInterval>1</WeeksInterval>\n      "},
        {{Every::week, 4, 9, 30},
         {2026, 12, 14},
         "2026-12-14T09:30:00",
         "ScheduleByWeek",
         "\n        <DaysOfWeek><Friday /></DaysOfWeek>\n        <WeeksInterval>1</WeeksInterval>\n      "},
        {{Every::week, 6, 7, 0},
         {2026, 12, 14},
         "2026-12-14T07:00:00",
         "ScheduleByWeek",
         "\n        <DaysOfWeek><Sunday /></DaysOfWeek>\n        <WeeksInterval>1</WeeksInterval>\n      "},
    };
    for (const auto& c : cases) {
        const std::string xml = task_definition(c.when, "C:\\Tovik\\tovik-backup.exe", c.first_day);
        SCOPED_TRACE(xml);
        EXPECT_EQ(element(xml, "StartBoundary"), c.start);
        EXPECT_EQ(element(xml, c.repeat), c.repeat_inside);
        // One way of repeating only.
        EXPECT_EQ(element(xml, c.when.every == Every::day ? "ScheduleByWeek" : "ScheduleByDay"), "(none)");
    }
}

TEST(TaskDefinition, RunsTheProgramWhileTheUserIsLoggedOnAsSoonAsItCanAndOnBattery) {
    const std::string xml = task_definition(
        {}, "C:\\Users\\Ann\\AppData\\Local\\Programs\\Tovik Backup\\tovik-backup.exe", {2026, 12, 14});
    const struct {
        const char* tag;
        const char* value;
    } cases[] = {
        {"Command", "\"C:\\Users\\Ann\\AppData\\Local\\Programs\\Tovik Backup\\tovik-backup.exe\""},
        {"Arguments", "--scheduled"},
        {"LogonType", "InteractiveToken"},
        {"RunLevel", "LeastPrivilege"},
        {"StartWhenAvailable", "true"},
        {"DisallowStartIfOnBatteries", "false"},
        {"StopIfGoingOnBatteries", "false"},
        {"Enabled", "true"},
        {"ExecutionTimeLimit", "PT0S"},
        // A run still waiting for its notification to be seen does not
        // hold the next one back.
        {"MultipleInstancesPolicy", "Parallel"},
    };
    for (const auto& c : cases) EXPECT_EQ(element(xml, c.tag), c.value) << c.tag;
}

// A backup drive that is away: the run is started again every 10 minutes, 12
// times at most, as the Linux service is.
TEST(TaskDefinition, ARunThatFailsIsStartedAgainEveryTenMinutesTwelveTimes) {
    const std::string xml = task_definition({}, "C:\\Tovik\\tovik-backup.exe", {2026, 12, 14});
    EXPECT_EQ(element(xml, "RestartOnFailure"), "\n      <Interval>PT10M</Interval>\n      <Count>12</Count>\n    ");
    // Inside the task's settings, where the scheduler reads it.
    EXPECT_NE(element(xml, "Settings").find("<RestartOnFailure>"), std::string::npos);
}

TEST(TaskDefinition, ThePathIsEscapedForXml) {
    const std::string xml = task_definition({}, "C:\\R&D <new>\\\"x\".exe", {2026, 12, 14});
    EXPECT_EQ(element(xml, "Command"), "\"C:\\R&amp;D &lt;new&gt;\\&quot;x&quot;.exe\"");
}

TEST(TaskDefinition, EachUserHasATaskOfTheirOwn) {
    EXPECT_EQ(task_name("Ann"), "Tovik Backup (Ann)");
    EXPECT_NE(task_name("Ann"), task_name("Bob"));
}

}  // namespace
}  // namespace tovik::platform
