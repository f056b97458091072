#include "app/folder_rows.h"

#include <algorithm>
#include <cstdlib>

#include "app/backup_archives.h"
#include "app/backup_folder.h"
#include "app/printable.h"
#include "app/progress_text.h"
#include "app/settings.h"
#include "app/when_text.h"

namespace tovik {

namespace {

FolderRow unreadable_row(const RememberedFolder& entry) {
    FolderRow row;
    row.shown = printable(entry.stored);
    row.note = entry.problem;
    return row;
}

}  // namespace

std::vector<FolderRow> folder_rows(platform::Platform& os, const RememberedFolders& list,
                                   std::string_view backup_folder, const platform::LocalTime& now) {
    std::vector<FolderRow> rows;
    rows.reserve(list.folders.size());
    const bool chosen = is_folder_chosen(backup_folder);
    for (const RememberedFolder& entry : list.folders) {
        if (!entry.problem.empty() || entry.path.empty()) {
            rows.push_back(unreadable_row(entry));
            continue;
        }
        FolderRow row;
        row.folder = entry.path;
        row.shown = printable(entry.path);
        std::optional<BackupArchive> newest;
        // A folder located at a new place shows its backups made before the
        // move until one is made there.
        if (chosen) newest = newest_archive(os, backup_identities(backup_folder, entry.path, entry.earlier));
        row.missing = os.path_kind(entry.path) == platform::PathKind::missing;
        if (newest) {
            row.when = when_text(os.local_time(archive_seconds(newest->stamp)), now);
            row.size = size_text(newest->size);
            row.complete = newest->complete;
            row.archive = newest->path;
        } else {
            row.when = when_text(std::nullopt, now);
        }
        // Its archives stay listed (they can still be opened), but what
        // the user must see first is that the folder itself is gone.
        if (row.missing) row.when = kNotFoundText;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<FolderRow> folder_rows(platform::Platform& os, const RememberedFolders& list) {
    const LoadedSettings settings = load_settings(os);
    const std::string folder = settings.state == SettingsState::ready ? settings.values.folder : std::string();
    return folder_rows(os, list, folder, os.local_time(os.now_seconds()));
}

void add_last_runs(std::vector<FolderRow>& rows, const std::vector<RunLogEntry>& log,
                   const std::vector<RunningBackup>& running) {
    for (FolderRow& row : rows) {
        row.last_run.clear();
        row.last_run_detail.clear();
        if (row.folder.empty()) continue;
        if (const RunningBackup* now = running_backup_of(running, row.folder)) {
            row.last_run = row.last_run_detail = running_text(*now);
            continue;
        }
        const auto last = last_run_of(log, row.folder);
        if (!last) continue;
        row.last_run = outcome_word(last->outcome);
        if (last->outcome == RunOutcome::incomplete) {
            row.last_run += ": " + count_text(last->left_out) + " left out";
        } else if (last->outcome == RunOutcome::failed && !last->message.empty()) {
            row.last_run += ": " + last->message;
        }
        row.last_run_detail = log_time_text(last->when) + ", " + std::string(outcome_word(last->outcome));
        if (!last->message.empty()) row.last_run_detail += ": " + last->message;
    }
}

std::string complete_text(const FolderRow& row) {
    if (!row.archive) return "";
    return row.complete ? "yes" : "no";
}

std::vector<std::string> folders_to_back_up(const std::vector<FolderRow>& rows,
                                            const std::vector<std::size_t>& selected) {
    std::vector<std::size_t> chosen;
    for (std::size_t index : selected) {
        if (index < rows.size()) chosen.push_back(index);
    }
    if (chosen.empty()) {
        for (std::size_t i = 0; i < rows.size(); ++i) chosen.push_back(i);
    }
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    std::vector<std::string> folders;
    for (std::size_t index : chosen) {
        if (!rows[index].folder.empty()) folders.push_back(rows[index].folder);
    }
    return folders;
}

namespace {

// Whether the backup folder a run takes now is away (an unplugged drive,
// an unmounted share).
bool backup_folder_away(platform::Platform& os) {
    const LoadedSettings settings = load_settings(os);
    return settings.state == SettingsState::ready && is_folder_chosen(settings.values.folder) &&
           backup_folder_state(os, settings.values.folder) == BackupFolderState::not_connected;
}

}  // namespace

std::vector<FolderRun> back_up_in_turn(platform::Platform& os, const std::vector<std::string>& folders,
                                       const RunWindowFor& window_for, const RunOne& run) {
    std::vector<FolderRun> runs;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        ProgressWindow& window = window_for(i, folders.size(), folders[i]);
        const RunOutcome outcome = run ? run(folders[i], window) : run_backup(os, folders[i], window);
        runs.push_back({folders[i], outcome});
        if (outcome == RunOutcome::aborted) break;
        // Every folder's run would fail alike, each saying so: the first
        // has said it once, and the others are not tried.
        if (outcome == RunOutcome::failed && backup_folder_away(os)) break;
    }
    return runs;
}

std::string run_heading(std::size_t index, std::size_t count, std::string_view folder) {
    if (count <= 1) return printable(folder);
    return "Backing up " + count_text(index + 1) + " of " + count_text(count) + ": " + printable(folder);
}

}  // namespace tovik
