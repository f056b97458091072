// The small pieces every GTK window of the program builds its controls from.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace tovik {

// The name a screen reader says for the widget.
inline void set_accessible_name(GtkWidget* widget, const char* text) {
    atk_object_set_name(gtk_widget_get_accessible(widget), text);
}

// A button with a mnemonic, named for screen readers without the
// mnemonic's underline.
inline GtkWidget* mnemonic_button(const char* mnemonic) {
    GtkWidget* b = gtk_button_new_with_mnemonic(mnemonic);
    std::string shown;
    for (const char* c = mnemonic; *c != '\0'; ++c) {
        if (*c != '_') shown += *c;
    }
    set_accessible_name(b, shown.c_str());
    return b;
}

// A line of notice at the top of a window, which wraps and shows only once
// set visible with something to say.
inline GtkWidget* notice_label() {
    GtkWidget* label = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_widget_set_no_show_all(label, TRUE);
    return label;
}

}  // namespace tovik
