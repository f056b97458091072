// The chooser of a folder: the desktop's own where there is one (through
// the portal), GTK's otherwise.
#pragma once

#include <gtk/gtk.h>

namespace tovik {

// In GTK's, a path typed in the location field and confirmed with Enter is
// the folder chosen. Left to itself, the field completes a folder's name
// with a separator, and Enter on that opens the folder and gives the folder
// selected in it instead.
GtkFileChooserNative* new_folder_chooser(const char* title, GtkWindow* parent, const char* accept_label);

}  // namespace tovik
