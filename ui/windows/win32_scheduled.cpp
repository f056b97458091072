#include "ui/windows/win32_scheduled.h"

#include "app/scheduled_run.h"
#include "platform/platform.h"
#include "ui/windows/win32_notifications.h"

namespace tovik {

namespace {

Notify notifier(HINSTANCE instance) {
    return [instance](const Notice& notice) { return show_win32_notification(instance, notice); };
}

}  // namespace

int run_win32_scheduled(HINSTANCE instance) {
    const ScheduledResult result = run_scheduled(platform::current(), notifier(instance));
    wait_until_win32_notifications_seen();
    return result.exit_status;
}

// The exit status is 0 whatever the check found.
int run_win32_reminder_check(HINSTANCE instance) {
    check_reminders(platform::current(), notifier(instance));
    wait_until_win32_notifications_seen();
    return 0;
}

}  // namespace tovik
