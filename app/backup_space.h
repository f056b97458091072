// What the main window says below its list of the room the backups have:
// the backup folder's free space, what the backups of the listed folders
// take, and a warning when their next backups would not fit by the estimate
// a run makes (app/room.h). Written once for both front ends.
#pragma once

#include <string>
#include <string_view>

#include "app/keep_rule.h"
#include "app/remembered_folders.h"
#include "platform/platform.h"

namespace tovik {

struct BackupSpace {
    // "/media/usb has 2.1 GB free; the backups of these folders take 7.5 GB."
    // Empty with no backup folder chosen.
    std::string text;
    // Empty when the next backups fit.
    std::string warning;
    bool operator==(const BackupSpace&) const = default;
};

// The next backup of a folder is estimated as a run estimates it: its newest
// complete archive. A folder never backed up completely has no estimate
// here (the window does not read every file of every folder to guess one),
// and counts for nothing in the warning; its run still checks for itself.
BackupSpace backup_space(platform::Platform& os, const RememberedFolders& list, std::string_view backup_folder,
                         const KeepRule& keep);
// The same with the Folder and Keep a run would take now; nothing when the
// settings are refused (the window says why).
BackupSpace backup_space(platform::Platform& os, const RememberedFolders& list);

}  // namespace tovik
