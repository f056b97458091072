// Finding and loading the GTK module beside the program.
#pragma once

#include "ui/linux/gtk_module.h"

namespace tovik {

// The module's windows; nullptr when this build has none, or when it could
// not be loaded (then standard error says why, and the run shows its
// progress on the terminal instead).
const GtkWindows* load_gtk_windows();

}  // namespace tovik
