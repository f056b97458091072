#include "ui/linux/gtk_folder_chooser.h"

#include <string>

namespace tovik {

namespace {

constexpr const char* kWatched = "tovik-enter-takes-typed-folder";

// Before the chooser sees Enter on a folder typed: what its completion
// offers after it (a separator, or the one folder inside) and the
// separators after the folder go, and the chooser answers with that folder.
gboolean enter_pressed(GtkWidget* window, GdkEventKey* event, gpointer) {
    if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter && event->keyval != GDK_KEY_ISO_Enter)
        return FALSE;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    if (focus == nullptr || !GTK_IS_ENTRY(focus)) return FALSE;
    const std::string shown = gtk_entry_get_text(GTK_ENTRY(focus));
    std::string typed = shown;
    // The completion's offer is selected, up to the end.
    gint start = 0;
    gint end = 0;
    if (gtk_editable_get_selection_bounds(GTK_EDITABLE(focus), &start, &end) &&
        end == static_cast<gint>(g_utf8_strlen(shown.c_str(), -1))) {
        typed.resize(static_cast<std::size_t>(g_utf8_offset_to_pointer(shown.c_str(), start) - shown.c_str()));
    }
    while (typed.size() > 1 && typed.back() == G_DIR_SEPARATOR) typed.pop_back();
    if (typed == shown || !g_path_is_absolute(typed.c_str()) || !g_file_test(typed.c_str(), G_FILE_TEST_IS_DIR)) {
        return FALSE;
    }
    gtk_entry_set_text(GTK_ENTRY(focus), typed.c_str());
    gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_ACCEPT);
    return TRUE;
}

}  // namespace

GtkFileChooserNative* new_folder_chooser(const char* title, GtkWindow* parent, const char* accept_label) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title, parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                                accept_label, "_Cancel");
    // GTK's own is made with it, a window not yet shown; it is the only way
    // to reach it.
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
        if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || g_object_get_data(G_OBJECT(w->data), kWatched) != nullptr) continue;
        g_object_set_data(G_OBJECT(w->data), kWatched, GINT_TO_POINTER(1));
        g_signal_connect(w->data, "key-press-event", G_CALLBACK(enter_pressed), nullptr);
    }
    g_list_free(windows);
    return chooser;
}

}  // namespace tovik
