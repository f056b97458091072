// The main window on a Linux desktop, "Tovik Backup": the folders the user
// backs up, each with its last backup as the disk holds it, and what can be
// done with them (add, remove, back up now, open the last backup, show it in
// its folder, the settings).
#pragma once

#include <optional>
#include <string>

namespace tovik {

// Shows the main window until the user closes it, as a start without a
// path does; the exit status, or nullopt when no window could be opened.
// With a `folder` (a notification's click), that folder is selected and the
// last run's message of it, from the log of runs, is shown.
std::optional<int> run_gtk_main_window(const std::string& folder);

}  // namespace tovik
