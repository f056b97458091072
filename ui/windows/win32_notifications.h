// Notifications of the scheduled backup on Windows: an icon in the
// notification area for each, with its balloon, which stays until the user
// clicks it (or picks it with the keyboard); the click opens the main window
// at the notification's folder with its message. Windows shows the balloon
// as a toast in its notification centre where it has one.
#pragma once

#include <windows.h>

#include "app/scheduled_run.h"

namespace tovik {

// Shows one notice; false when the notification area cannot take it.
bool show_win32_notification(HINSTANCE instance, const Notice& notice);

// Runs until every notification shown has been seen, opening the main
// window for each one clicked; returns at once when none was shown.
void wait_until_win32_notifications_seen();

}  // namespace tovik
