// Every dialog of the Linux windows waits for its answer in a main loop of
// its own, nested in GTK's, where a signal that quits GTK's loop is not
// heard until the dialog is answered. The dialogs run through here, so that
// a signal (the session's logout, `systemctl --user stop`) closes whatever
// is open and keeps any more from opening: the program then ends promptly
// in every state. GTK's main thread only.
#pragma once

#include <gtk/gtk.h>

namespace tovik {

// As gtk_dialog_run and gtk_native_dialog_run; once the dialogs are ended,
// GTK_RESPONSE_DELETE_EVENT at once, as if the user had closed the dialog.
gint run_dialog(GtkDialog* dialog);
gint run_native_dialog(GtkNativeDialog* dialog);

// Closes every dialog open now, as its close box would, and every later one
// as soon as it would show.
void end_dialogs();

}  // namespace tovik
