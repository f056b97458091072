#include "platform/win32/task_definition.h"

#include <cstdio>

#include "resources/product.h"

namespace tovik::platform {

namespace {

// The scheduler's names of the days, Monday first as Schedule counts them.
constexpr const char* kDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

std::string two_digits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

}  // namespace

std::string task_name(std::string_view user) {
    return std::string(TOVIK_PRODUCT_NAME) + " (" + std::string(user) + ")";
}

std::string xml_escaped(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::string task_definition(const Schedule& when, const std::string& program, CalendarDate first_day) {
    // No time zone: the start follows the local clock, summer time included.
    const std::string start = std::to_string(first_day.year) + "-" + two_digits(first_day.month) + "-" +
                              two_digits(first_day.day) + "T" + two_digits(when.hour) + ":" + two_digits(when.minute) +
                              ":00";
    std::string repeat;
    if (when.every == Every::week && when.weekday >= 0 && when.weekday < 7) {
        repeat = std::string("      <ScheduleByWeek>\n        <DaysOfWeek><") + kDays[when.weekday] +
                 " /></DaysOfWeek>\n        <WeeksInterval>1</WeeksInterval>\n      </ScheduleByWeek>\n";
    } else {
        repeat = "      <ScheduleByDay>\n        <DaysInterval>1</DaysInterval>\n      </ScheduleByDay>\n";
    }
    // InteractiveToken: the user's own rights, and only while the user is
    // logged on, so no password is stored and no administrator is needed.
    // No time limit: a large folder may take hours, and the scheduler would
    // end the run mid-archive; a run whose notification waits to be seen
    // lives on for days. Parallel: that run must not keep the next one from
    // starting (the scheduler drops a start while an instance runs, unless
    // told otherwise); two runs into one folder take turns by its lock.
    // RestartOnFailure: a run that found its backup folder not connected
    // ends with an exit status that is not 0, and is started again while the
    // drive may come back.
    return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
           "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
           "  <RegistrationInfo>\n"
           "    <Description>Backs up the folders listed in " TOVIK_PRODUCT_NAME
           "'s main window.</Description>\n"
           "  </RegistrationInfo>\n"
           "  <Triggers>\n"
           "    <CalendarTrigger>\n"
           "      <StartBoundary>" +
           start +
           "</StartBoundary>\n"
           "      <Enabled>true</Enabled>\n" +
           repeat +
           "    </CalendarTrigger>\n"
           "  </Triggers>\n"
           "  <Principals>\n"
           "    <Principal id=\"Author\">\n"
           "      <LogonType>InteractiveToken</LogonType>\n"
           "      <RunLevel>LeastPrivilege</RunLevel>\n"
           "    </Principal>\n"
           "  </Principals>\n"
           "  <Settings>\n"
           "    <MultipleInstancesPolicy>Parallel</MultipleInstancesPolicy>\n"
           "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
           "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
           "    <StartWhenAvailable>true</StartWhenAvailable>\n"
           "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\n"
           "    <AllowStartOnDemand>true</AllowStartOnDemand>\n"
           "    <Enabled>true</Enabled>\n"
           "    <Hidden>false</Hidden>\n"
           "    <RunOnlyIfIdle>false</RunOnlyIfIdle>\n"
           "    <WakeToRun>false</WakeToRun>\n"
           "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
           "    <RestartOnFailure>\n"
           "      <Interval>PT" +
           std::to_string(kWaitingRetryMinutes) +
           "M</Interval>\n"
           "      <Count>" +
           std::to_string(kWaitingRetries) +
           "</Count>\n"
           "    </RestartOnFailure>\n"
           "  </Settings>\n"
           "  <Actions Context=\"Author\">\n"
           "    <Exec>\n"
           "      <Command>\"" +
           xml_escaped(program) +
           "\"</Command>\n"
           "      <Arguments>" +
           std::string(kScheduledArgument) +
           "</Arguments>\n"
           "    </Exec>\n"
           "  </Actions>\n"
           "</Task>\n";
}

}  // namespace tovik::platform
