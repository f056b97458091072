#include "ui/linux/gtk_dialogs.h"

#include <algorithm>
#include <vector>

namespace tovik {

namespace {

// Nested within each other in this order, the innermost last.
std::vector<GtkDialog*> open_dialogs;
std::vector<GtkNativeDialog*> open_native_dialogs;
bool ended = false;

template <typename Dialog, typename Run>
gint run_listed(std::vector<Dialog*>& list, Dialog* dialog, Run run) {
    if (ended) return GTK_RESPONSE_DELETE_EVENT;
    list.push_back(dialog);
    const gint response = run(dialog);
    list.erase(std::find(list.begin(), list.end(), dialog));
    return response;
}

}  // namespace

gint run_dialog(GtkDialog* dialog) { return run_listed(open_dialogs, dialog, gtk_dialog_run); }

gint run_native_dialog(GtkNativeDialog* dialog) {
    const gint response = run_listed(open_native_dialogs, dialog, gtk_native_dialog_run);
    // Hidden by end_dialogs, it answers as closed.
    return ended ? GTK_RESPONSE_DELETE_EVENT : response;
}

void end_dialogs() {
    ended = true;
    // Copies: each answer returns from its loop only once this has ended.
    for (GtkDialog* dialog : std::vector<GtkDialog*>(open_dialogs)) {
        gtk_dialog_response(dialog, GTK_RESPONSE_DELETE_EVENT);
    }
    for (GtkNativeDialog* dialog : std::vector<GtkNativeDialog*>(open_native_dialogs)) gtk_native_dialog_hide(dialog);
}

}  // namespace tovik
