// What the main window lists and how its "Back up now" goes, written once
// for both front ends: each row is one remembered folder with its newest
// archive as the disk holds it now, and a backup of several folders is one
// ordinary run per folder, in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/archive_name.h"
#include "app/remembered_folders.h"
#include "app/run_backup.h"
#include "app/run_log.h"
#include "app/run_status.h"
#include "platform/platform.h"

namespace tovik {

// What the list says of a folder that is not on the disk now.
inline constexpr std::string_view kNotFoundText = "not found";
// What the window offers for it, beside Cancel, below the words of
// messages::source_missing: its new place, or off the list.
inline constexpr std::string_view kLocateChoice = "Locate…";
inline constexpr std::string_view kRemoveChoice = "Remove";

// One row of the list, in the list's order.
struct FolderRow {
    // The folder as a run takes it; empty for an entry that cannot be read,
    // which cannot be backed up (only removed).
    std::string folder;
    // What the list shows of it: the path as printable() shows names, or
    // the entry as stored when it cannot be read.
    std::string shown;
    // When it was last backed up: "today at 14:02", "3 days ago", "never";
    // "not found" while the folder is missing (moved, renamed, deleted, or
    // on a disk not plugged in); empty for an entry that cannot be read.
    std::string when;
    // The newest archive's size ("312 MB"); empty without one.
    std::string size;
    // Whether the run that made the newest archive backed up every file;
    // false without one.
    bool complete = false;
    // The newest archive's path, for Open the last backup and Show in folder.
    std::optional<std::string> archive;
    // Why the entry cannot be read, or why no archive is looked for (no
    // backup folder set); empty otherwise.
    std::string note;
    // Its last run, wherever it was started: "Backing up… 40 %" while one
    // goes on, then "complete", "incomplete: 2 left out", "failed: <why>";
    // empty when the log of runs has none. `last_run_detail` says it whole,
    // with its time.
    std::string last_run;
    std::string last_run_detail;
    // The folder is not on the disk now: the window offers Locate… and
    // Remove for it rather than a run that could only fail.
    bool missing = false;
    bool operator==(const FolderRow&) const = default;
};

// The list's rows: each folder's newest archive (any, complete or not)
// under `backup_folder` (the Folder setting), with `now` for the words of
// when. With no backup folder chosen, every folder is "never" backed up.
std::vector<FolderRow> folder_rows(platform::Platform& os, const RememberedFolders& list,
                                   std::string_view backup_folder, const platform::LocalTime& now);
// The same against the platform's clock and the Folder setting a run would
// take now: none when no folder is chosen or the settings are refused (the
// window says why, as load_settings tells it).
std::vector<FolderRow> folder_rows(platform::Platform& os, const RememberedFolders& list);

// Each row's last run: the one going on, or the newest line of `log` for
// its folder.
void add_last_runs(std::vector<FolderRow>& rows, const std::vector<RunLogEntry>& log,
                   const std::vector<RunningBackup>& running);

// What the Complete column says: "yes", "no" (files were left out), or
// nothing when there is no archive.
std::string complete_text(const FolderRow& row);

// The folders that "Back up now" backs up, in the list's order: the
// selected rows (indexes into `rows`), or every row when none is selected;
// entries that cannot be read are passed over.
std::vector<std::string> folders_to_back_up(const std::vector<FolderRow>& rows,
                                            const std::vector<std::size_t>& selected);

// One folder's run within a backup of several.
struct FolderRun {
    std::string folder;
    RunOutcome outcome;
    bool operator==(const FolderRun&) const = default;
};

// The window a folder's run shows its progress and summary in: one per
// run, since a window's counters and its abort are for one run. `index`
// counts from 0 of `count`.
using RunWindowFor = std::function<ProgressWindow&(std::size_t index, std::size_t count, const std::string& folder)>;
using RunOne = std::function<RunOutcome(const std::string& folder, ProgressWindow& window)>;

// Backs up each folder in turn, each with an ordinary run (run_backup
// unless a test passes another run) in its own window. An abort stops the
// whole backup: the user who pressed Abort meant the rest as well; so does
// a run that failed on a backup folder that is not connected, which the
// others would only say again. The folders not run are not in the result.
std::vector<FolderRun> back_up_in_turn(platform::Platform& os, const std::vector<std::string>& folders,
                                       const RunWindowFor& window_for, const RunOne& run = {});

// What the window says above a run's progress while several are backed up:
// "Backing up 2 of 3: /home/me/Docs"; the folder alone for one.
std::string run_heading(std::size_t index, std::size_t count, std::string_view folder);

}  // namespace tovik
