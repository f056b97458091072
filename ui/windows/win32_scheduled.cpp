#include "ui/windows/win32_scheduled.h"

#include "app/scheduled_run.h"
#include "platform/platform.h"
#include "ui/windows/win32_notifications.h"

namespace tovik {

int run_win32_scheduled(HINSTANCE instance) {
    const ScheduledResult result = run_scheduled(platform::current(), [instance](const Notice& notice) {
        return show_win32_notification(instance, notice.folder, notice.title, notice.body);
    });
    wait_until_win32_notifications_seen();
    return result.exit_status;
}

}  // namespace tovik
