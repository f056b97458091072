// The entry of the GTK module: the one symbol that the program looks up.
#include "ui/linux/gtk_module.h"
#include "ui/linux/desktop_notifications.h"
#include "ui/linux/gtk_main_window.h"
#include "ui/linux/gtk_restore_window.h"
#include "ui/linux/gtk_window.h"

extern "C" __attribute__((visibility("default"))) const tovik::GtkWindows* tovik_gtk_windows() {
    static constexpr tovik::GtkWindows windows{tovik::run_with_gtk_window, tovik::run_gtk_main_window,
                                               tovik::run_gtk_restore_window, tovik::show_desktop_notices};
    return &windows;
}
