// The main window on Windows, dialog IDD_MAIN: the remembered folders with
// their last backups, Add folder..., Remove, Back up now (each folder in turn,
// its progress and summary in the window), Open the last backup, Show in
// folder and Settings...; folders dropped from Explorer are added.
#pragma once

#include <windows.h>

#include <string>

namespace tovik {

// Shows the window and returns once it is closed; when no backup folder is
// set yet, the settings window asks for one first. Opened from a
// notification, it selects that folder and says the message in its status
// line.
int run_win32_main_window(HINSTANCE instance, const std::string& folder = {}, const std::string& message = {});

}  // namespace tovik
