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

// Shows the settings window alone, as a start without a path does; the exit
// status, or nullopt when no window could be opened.
std::optional<int> run_gtk_settings_alone();

}  // namespace tovik
