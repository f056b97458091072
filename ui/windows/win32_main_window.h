// The main window on Windows, dialog IDD_MAIN: the remembered folders with
// their last backups, Add folder..., Remove, Back up now (each folder in turn,
// its progress and summary in the window), Open the last backup, Show in
// folder and Settings...; folders dropped from Explorer are added.
#pragma once

#include <windows.h>

namespace tovik {

// Shows the window and returns once it is closed; when no backup folder is
// set yet, the settings window asks for one first.
int run_win32_main_window(HINSTANCE instance);

}  // namespace tovik
