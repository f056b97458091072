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

}  // namespace tovik
