// The restore window on a Linux desktop, "Restore from backup": a backed-up
// folder's backups, the folders and files of the one chosen, a search
// across all of them, a file's versions, and Restore, to where the files
// were or into another folder. What it shows and asks comes from
// app/restore_view.h; the restore itself runs on a thread of its own, which
// reaches the window through GTK's main loop, waiting where it must ask.
#pragma once

#include <functional>
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace tovik {

// Opens the window for `path`: a backed-up folder, a file or folder inside
// one (at the nearest backed-up folder above it), or one of the program's
// archives; over `parent` when given. It goes when the user closes it.
void open_gtk_restore_window(GtkWindow* parent, const std::string& path);
// The same for an archive the user picks, asked for first.
void open_gtk_restore_window_for_archive(GtkWindow* parent);
// Closes every such window, each once its restore has stopped as Abort
// stops it, then calls `then`: the program never ends while a restore is
// writing a file, which would keep its temporary name.
void close_gtk_restore_windows(std::function<void()> then);

// The window alone, as a file manager's entry opens it, until it is closed:
// the exit status, or nullopt when no window could be opened.
std::optional<int> run_gtk_restore_window(const std::string& path);

}  // namespace tovik
