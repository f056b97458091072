// Whether the backup folder (the Folder setting) is there to back up into.
// A run makes only its own folder below it, never the backup folder
// itself: under a mount point left empty by an unplugged drive, backups
// would fill the system's own disk and be hidden once the drive is back.
// A missing backup folder is "not connected" when it cannot be a folder
// merely not made yet: its parent is missing too (the drive's or share's
// mount point is gone), or an archive was made in it before (the log of
// runs names one), so that it was there and has gone. Otherwise it was
// never made, and the user is asked to make it.
#pragma once

#include <string>

#include "platform/platform.h"

namespace tovik {

enum class BackupFolderState { there, not_made, not_connected };

BackupFolderState backup_folder_state(platform::Platform& os, const std::string& folder);

// What a run says of a backup folder that is not there: "The backup folder
// /media/usb/Backups is not connected: connect the drive that holds it, or
// choose another backup folder."
std::string missing_backup_folder_text(BackupFolderState state, const std::string& folder);

}  // namespace tovik
