// The system's folder picker, as every window of the program asks for a
// folder.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace tovik {

// The folder picked over `owner` under `title`, opened at `start` where
// that is a folder; none when the picker was cancelled. Where the system's
// newer picker cannot be made, the older one asks instead.
std::optional<std::string> pick_win32_folder(HWND owner, const char* title, const std::string& start = {});

}  // namespace tovik
