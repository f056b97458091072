// The settings window on a Linux desktop, "Tovik Backup settings": one field
// per setting, checked as the run checks them before anything is saved.
#pragma once

#include <string>

typedef struct _GtkWindow GtkWindow;

namespace tovik {

// Shows the window over `parent` (or alone) with `notice` at its top when it
// is not empty, and returns once the user has saved (true) or cancelled.
// On GTK's main thread only.
bool run_gtk_settings_window(GtkWindow* parent, const std::string& notice);

}  // namespace tovik
