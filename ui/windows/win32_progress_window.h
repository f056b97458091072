// The progress window on Windows, dialog IDD_PROGRESS: the bar, Abort and
// the status line while the run goes on, then the summary with Open folder
// and Close. The backup runs on a worker thread that reaches the window only
// through window messages.
#pragma once

#include <windows.h>

#include <string>

namespace tovik {

// Backs up `source` with the window, and returns once it has closed: the
// exit status of its message loop, or 1 when it could not be created (a
// message then says why).
int run_with_win32_progress_window(HINSTANCE instance, const std::string& source);

}  // namespace tovik
