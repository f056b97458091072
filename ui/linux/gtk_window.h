// The progress window on a Linux desktop: title "Tovik Backup", a progress
// bar and an Abort button. GTK runs on the main thread only; the run's worker
// reaches it through idle callbacks, waiting where the run must wait.
#pragma once

#include <optional>
#include <string>

#include "app/run_backup.h"

namespace tovik {

// Runs a backup of `source` with the window; nullopt when no window could be
// opened (no display), and nothing was run.
std::optional<RunOutcome> run_with_gtk_window(const std::string& source);

// Opens the display the environment names; false, and standard error says
// why, when it cannot be.
bool open_gtk_display();

}  // namespace tovik
