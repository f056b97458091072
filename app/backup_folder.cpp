#include "app/backup_folder.h"

#include <algorithm>

#include "app/printable.h"
#include "app/run_log.h"

namespace tovik {

namespace {

std::string without_trailing_separators(std::string path) {
    while (path.size() > 1 && platform::kSeparators.find(path.back()) != std::string_view::npos) path.pop_back();
    return path;
}

// The folder that holds `folder`; empty for a root.
std::string parent_of(const std::string& folder) {
    const std::size_t last = folder.find_last_of(platform::kSeparators);
    if (last == std::string::npos) return {};
    if (last == 0) return folder.substr(0, 1);
    std::string parent = folder.substr(0, last);
    // "D:" alone would name the drive's current folder, not its root.
    if (parent.back() == ':') parent += platform::kSeparator;
    return parent;
}

bool archive_made_in(platform::Platform& os, const std::string& folder) {
    const std::vector<RunLogEntry> log = read_run_log(os);
    return std::any_of(log.begin(), log.end(), [&](const RunLogEntry& entry) {
        return entry.archive.size() > folder.size() && entry.archive.starts_with(folder) &&
               platform::kSeparators.find(entry.archive[folder.size()]) != std::string_view::npos;
    });
}

}  // namespace

BackupFolderState backup_folder_state(platform::Platform& os, const std::string& folder) {
    if (os.path_kind(folder) != platform::PathKind::missing) return BackupFolderState::there;
    const std::string path = without_trailing_separators(folder);
    const std::string parent = parent_of(path);
    if (parent.empty() || os.path_kind(parent) == platform::PathKind::missing) return BackupFolderState::not_connected;
    return archive_made_in(os, path) ? BackupFolderState::not_connected : BackupFolderState::not_made;
}

std::string missing_backup_folder_text(BackupFolderState state, const std::string& folder) {
    if (state == BackupFolderState::not_made) {
        return "The backup folder " + printable(folder) +
               " does not exist: create it, or choose another backup folder.";
    }
    return "The backup folder " + printable(folder) +
           " is not connected: connect the drive that holds it, or choose another backup folder.";
}

}  // namespace tovik
