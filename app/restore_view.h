// What the restore window shows and asks, the same in the GTK and the
// Windows window: where it opens for a path from a file manager or for an
// archive opened by hand, its list of backups, the rows of a backup's
// folder, of a file's versions and of a search, which paths a Restore
// takes, and the questions a restore asks. The windows only put these into
// their widgets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/backup_archives.h"
#include "app/restore.h"
#include "platform/platform.h"

namespace tovik {

// ---- Where the window opens.

// A backed-up folder and what of it the window shows first.
struct RestorePlace {
    std::string folder;       // the backed-up folder; empty when none was found
    BackupIdentity identity;  // its backups' identity
    // Those of the places a listed folder was located from: its backups
    // made there, whose entries are named below the folder as it was then.
    std::vector<BackupIdentity> earlier;
    // The path the window was opened for, below `folder` as BackupItem names
    // it; empty for the folder itself.
    std::string below;
    bool file = false;  // `below` names a file: its versions are shown
    // An archive opened by hand whose folder its comment does not name: it
    // is shown alone, and restored only into a folder the user picks.
    std::string lone_archive;
    // Why there is nothing to show, as the user reads it; empty when there is.
    std::string problem;
};

// The nearest folder at or above `path` (a file or a folder) that has
// backups under `backup_folder` (the Folder setting), its own or, for a
// listed folder located at a new place, those made where it was: a file
// manager's "Restore from backup…" on anything inside a backed-up folder
// opens the window at that folder, and at the file or folder chosen within
// it.
RestorePlace restore_place(platform::Platform& os, std::string_view backup_folder, const std::string& path);

// The place of an archive opened by hand ("Open a backup archive…"): the
// folder its comment names, with the backups beside it in its own folder,
// wherever that folder now is (a backup folder moved or copied elsewhere).
RestorePlace archive_place(platform::Platform& os, const std::string& archive);

// Where a file manager's "Restore from backup…" on `path` opens the window:
// at the folder one of this program's archives backs up, for the archive
// itself; else as restore_place() finds it.
RestorePlace window_place(platform::Platform& os, std::string_view backup_folder, const std::string& path);

// Where "where they were" restores a place's files: the folder as it is
// listed now. A backup made before the folder was located names its old
// place, which a restore there would make anew beside the moved folder.
// Empty where the place names no folder (its archive's own is taken).
std::string original_place(const RestorePlace& place);

// The backups the window lists for a place, newest first.
std::vector<BackupArchive> place_backups(platform::Platform& os, const RestorePlace& place);

// The title of the folder chooser for "into another folder".
inline constexpr const char* kTargetChooserTitle = "Choose the folder to restore into";

// ---- The list of backups.

struct BackupChoiceRow {
    std::string when;   // "today at 14:02", "Monday 9 December at 09:15"
    std::string state;  // "complete" or "incomplete"
    std::string size;   // the archive's
};
std::vector<BackupChoiceRow> backup_choice_rows(platform::Platform& os, const std::vector<BackupArchive>& backups);

// ---- A backup's folders.

// The folder above `folder` (as BackupItem names folders); "" above the top.
std::string parent_folder(std::string_view folder);
// `name` inside `folder`.
std::string child_path(std::string_view folder, std::string_view name);
// What the window says of the folder shown: "Projects", "Projects / docs / old".
std::string location_text(std::string_view backed_up_folder, std::string_view folder);

// A row of a folder's contents, as shown.
struct ContentRow {
    std::string name;
    std::string size;      // a file's size; a folder's "3 files, 12 KB"
    std::string modified;  // "2024-12-09 09:15", local time
};
ContentRow content_row(platform::Platform& os, const BackupRow& row);

// A moment as the rows show it: "2024-12-09 09:15", local time.
std::string local_minute_text(platform::Platform& os, int64_t seconds);

// What Restore restores: the selected paths of the folder shown, or, with
// none selected, the folder shown (the whole backup at its top: no path).
std::vector<std::string> paths_to_restore(std::string_view folder, const std::vector<std::string>& selected);

// ---- Versions and search.

struct VersionRow {
    std::string path;      // as BackupItem names it
    std::string modified;  // "2024-12-09 09:15", the file's time in the newest backup that holds it
    std::string size;
    std::string backups;  // "in 3 backups: today at 14:02, yesterday at 09:15, …"
    std::string current;  // "on the disk now" for the version the file on the disk holds
    // The newest backup that holds it, as an index into the backups given.
    std::size_t newest = 0;
};
// `backups` are those the versions' indices point into (newest first).
std::vector<VersionRow> version_rows(platform::Platform& os, const std::vector<BackupArchive>& backups,
                                     const std::vector<FileVersion>& versions);

// What the window says above a file's versions, and above a search's.
std::string versions_heading(std::string_view path, std::size_t versions);
std::string found_heading(std::string_view text, std::size_t versions);

// The file on the disk that a version of `path` in the backups of `folder`
// is compared with.
std::string disk_path(std::string_view folder, std::string_view path);

// ---- The questions of a restore.

// The words of a conflict: "a.txt is already in /home/me/Projects and
// differs from the backup's copy." and what each copy is.
struct ConflictQuestion {
    std::string text;
    std::string detail;
};
ConflictQuestion conflict_question(platform::Platform& os, const RestoreConflict& conflict);

// The question's title, and the choices, in the order the dialog offers them.
inline constexpr const char* kConflictTitle = "A file is already there";
inline constexpr const char* kReplaceChoice = "Replace";
inline constexpr const char* kKeepBothChoice = "Keep both";
inline constexpr const char* kSkipChoice = "Skip";
inline constexpr const char* kForAllChoice = "For all the others too";

// Why a backup's password is asked for.
std::string password_question(const std::string& archive, int attempt);

// What the window says once a restore has ended: the summary's line and one
// line for each file not restored as asked.
std::string restore_result_text(const RestoreSummary& summary);

}  // namespace tovik
