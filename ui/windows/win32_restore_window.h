// The restore window on Windows, dialog IDD_RESTORE: the backups of a folder,
// newest first, the chosen one's folders and files, and their restore to
// where they were or into another folder, with its questions, its bar and
// its result. What it shows and asks comes from app/restore_view.
#pragma once

#include <windows.h>

#include <string>

namespace tovik {

// Opened for a path (Explorer's "Restore from backup…", --restore-window):
// at the folder with backups at or above it. Returns once it is closed.
int run_win32_restore_window(HINSTANCE instance, HWND owner, const std::string& path);

}  // namespace tovik
