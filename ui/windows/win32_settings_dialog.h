// The settings window on Windows, dialog IDD_SETTINGS: one field per
// setting, checked as the run checks them before anything is saved.
#pragma once

#include <windows.h>

#include <string>

namespace tovik {

// Shows the window over `owner` (or alone) with `notice` at its top when it is
// not empty, and returns once the user has saved (true) or cancelled. Any
// thread may call it; the window runs its own message loop there.
bool run_win32_settings_dialog(HINSTANCE instance, HWND owner, const std::string& notice);

}  // namespace tovik
