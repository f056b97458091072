#include "app/backup_space.h"

#include <optional>

#include "app/backup_archives.h"
#include "app/backup_folder.h"
#include "app/printable.h"
#include "app/progress_text.h"
#include "app/room.h"
#include "app/settings.h"

namespace tovik {

BackupSpace backup_space(platform::Platform& os, const RememberedFolders& list, std::string_view backup_folder,
                         const KeepRule& keep) {
    BackupSpace space;
    if (!is_folder_chosen(backup_folder)) return space;
    // An unplugged drive, an unmounted share: said where its room would be,
    // in the words a run would use, before Back up now is tried.
    const std::string chosen(backup_folder);
    if (const BackupFolderState state = backup_folder_state(os, chosen); state == BackupFolderState::not_connected) {
        space.warning = missing_backup_folder_text(state, chosen);
        return space;
    }
    uint64_t taken = 0;
    uint64_t next = 0;
    for (const RememberedFolder& entry : list.folders) {
        if (!entry.problem.empty() || entry.path.empty()) continue;
        const auto archives = backup_archives(os, backup_identities(backup_folder, entry.path, entry.earlier));
        if (!archives) continue;
        std::optional<BackupArchive> newest_complete;
        for (const BackupArchive& archive : *archives) {
            taken += archive.size;
            if (archive.complete && (!newest_complete || is_newer(archive.stamp, newest_complete->stamp))) {
                newest_complete = archive;
            }
        }
        if (newest_complete) next += newest_complete->size;
    }
    const std::string folder = printable(backup_folder);
    const std::optional<uint64_t> free = os.free_space(std::string(backup_folder));
    const std::string takes = "the backups of these folders take " + size_text(taken) + ".";
    if (!free) {
        space.text = folder + ": " + takes;
        return space;
    }
    space.text = folder + " has " + size_text(*free) + " free; " + takes;
    if (next == 0) return space;
    const uint64_t needed = room_needed(next);
    if (needed <= *free) return space;
    space.warning = "The next backups of these folders need about " + size_text(needed) + ", more than the " +
                    size_text(*free) + " free: " +
                    (keep.kind == KeepRule::Kind::all
                         ? "free some space, or set Keep to delete old backups."
                         : "runs will delete old backups that Keep lets go, or be refused.");
    return space;
}

BackupSpace backup_space(platform::Platform& os, const RememberedFolders& list) {
    const LoadedSettings settings = load_settings(os);
    if (settings.state != SettingsState::ready) return {};
    return backup_space(os, list, settings.values.folder, settings.values.keep);
}

}  // namespace tovik
