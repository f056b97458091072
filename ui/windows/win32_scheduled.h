// The scheduled backup on Windows (--scheduled, which the Task Scheduler
// starts): every remembered folder in turn with no window; what needs the
// user is left as notifications that stay until seen.
#pragma once

#include <windows.h>

namespace tovik {

// The exit status is the worst of the runs'; it returns once every
// notification has been seen.
int run_win32_scheduled(HINSTANCE instance);

// The log-on check (--check-reminders): a notification for each remembered
// folder whose newest complete backup is overdue, once for each.
int run_win32_reminder_check(HINSTANCE instance);

}  // namespace tovik
