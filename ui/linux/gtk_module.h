// The GTK windows come in a module of their own, loaded only where there is
// a display. A run without one, on the terminal or from a script, then
// starts without loading GTK and the seventy libraries behind it: about
// 25 ms saved on every such run, some 2 % of a backup of a 75 MB folder.
// The module finds the backup logic in the program itself: the program
// exports its symbols, so both share one platform and one set of settings.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include <vector>

#include "app/run_backup.h"
#include "app/scheduled_run.h"

namespace tovik {

// What the module offers: see gtk_window.h, gtk_main_window.h,
// gtk_restore_window.h and desktop_notifications.h.
struct GtkWindows {
    std::optional<RunOutcome> (*run_with_window)(const std::string& source);
    // `folder`: the remembered folder to show, with its last run's message
    // (from a notification's click); empty for none.
    std::optional<int> (*main_window)(const std::string& folder);
    // The restore window alone, at `path`: see gtk_restore_window.h.
    std::optional<int> (*restore_window)(const std::string& path);
    // The scheduled run's notices on the desktop: see desktop_notifications.h.
    std::string (*show_notices)(const std::vector<Notice>& notices, const std::string& program);
};

// The module's file name, and its one exported symbol: a function that
// returns its GtkWindows.
inline constexpr char kGtkModuleName[] = "tovik-backup-gtk.so";
inline constexpr char kGtkModuleEntry[] = "tovik_gtk_windows";
using GtkModuleEntry = const GtkWindows* (*)();

// The display the environment names, X11's before Wayland's; nullptr when
// there is none. The program loads the module only where one is named, and
// the module names it when it cannot be opened.
inline const char* named_display() {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* name = std::getenv(variable);
        if (name != nullptr && name[0] != '\0') return name;
    }
    return nullptr;
}

}  // namespace tovik
