// The progress window on a Linux desktop: title "Tovik Backup", a progress
// bar and an Abort button. GTK runs on the main thread only; the run's worker
// reaches it through idle callbacks, waiting where the run must wait.
#pragma once

#include <string>

#include "platform/progress_window.h"

namespace tovik {

// Runs a backup of `source` with the window; returns the exit code. False in
// `shown` when no window could be opened (no display).
int run_with_gtk_window(const std::string& source, bool& shown);

}  // namespace tovik
