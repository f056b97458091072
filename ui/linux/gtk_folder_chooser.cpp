#include "ui/linux/gtk_folder_chooser.h"

#include <string>

namespace tovik {

namespace {

constexpr const char* kWatched = "tovik-enter-takes-typed-folder";

// Before the chooser sees Enter on a folder typed with separators after it:
// they go, and the chooser answers with that folder.
gboolean enter_pressed(GtkWidget* window, GdkEventKey* event, gpointer) {
    if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter && event->keyval != GDK_KEY_ISO_Enter)
        return FALSE;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    if (focus == nullptr || !GTK_IS_ENTRY(focus)) return FALSE;
    std::string typed = gtk_entry_get_text(GTK_ENTRY(focus));
    std::size_t end = typed.size();
    while (end > 1 && typed[end - 1] == G_DIR_SEPARATOR) --end;
    if (end == typed.size() || !g_path_is_absolute(typed.c_str())) return FALSE;
    typed.resize(end);
    if (!g_file_test(typed.c_str(), G_FILE_TEST_IS_DIR)) return FALSE;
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
