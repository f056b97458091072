// What a backup run tells its user, one function per message, so that each
// reads whole where it is written and could be put into another language
// whole. Names are shown as printable() shows them; `cause` is the
// system's own words, or one of the reasons below.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/collect_files.h"

namespace tovik::messages {

// Why a file or folder is not in the archive, in a report's "path: reason" lines.
std::string reason_folder_unreadable();
std::string reason_changed_while_read();

// The settings file.
std::string cannot_make_settings_private(std::string_view location, std::string_view cause);
std::string action_make_private();

// The folder to back up, and the one its archives go to.
std::string source_path_too_long(std::string_view source);
std::string source_missing(std::string_view source);
std::string folder_path_too_long(std::string_view folder);
std::string cannot_create_folder(std::string_view folder, std::string_view cause);
std::string nothing_to_back_up(std::string_view folder);

// "2 files and 1 folder"
std::string left_out_count(const std::vector<LeftOut>& folders, const std::vector<LeftOut>& files);
// Everything that is not in the archive, the first of them by name, and
// that the archive holds the rest; or, where nothing could be read, that
// no archive was made.
std::string left_out_of_archive(const std::vector<LeftOut>& folders, const std::vector<LeftOut>& files);
std::string nothing_could_be_read(const std::vector<LeftOut>& folders, const std::vector<LeftOut>& files);

// The archive: created, written, saved to the disk.
std::string archive_path_too_long(std::string_view archive);
std::string cannot_create_archive(std::string_view archive, std::string_view cause);
// Every name that an archive may take in `folder` now is taken.
std::string names_taken(std::string_view folder);
std::string cannot_write_archive(std::string_view archive, std::string_view cause);
std::string cannot_write_archive_disk_full(std::string_view archive);
std::string cannot_write_archive_file_too_large(std::string_view archive);
// The compressor's own check failed (`failure`), on `file`, as `check` says.
std::string compressor_failed(std::string_view archive, std::string_view failure, std::string_view file,
                              std::string_view check);
std::string cannot_save_archive(std::string_view archive, std::string_view cause);
// A failure of the archive, and that what was added before it is kept.
std::string failure_part_kept(std::string_view failure, std::string_view archive);

// Reading the archive back. `entry` is empty where the problem is the archive's as a whole.
std::string check_stopped(std::string_view archive);
std::string backup_damaged(std::string_view entry, std::string_view problem, std::string_view kept_as);
std::string backup_unreadable(std::string_view entry, std::string_view problem, std::string_view kept_as);

// The lock of the archive folder, and the archive's final name. `name` is
// the backup's, as the run calls it ("Documents").
std::string waiting_for_other_backup(std::string_view name);
std::string cannot_make_room_folder_held(std::string_view name, std::string_view folder, long long minutes);
std::string cannot_save_folder_held(std::string_view name, std::string_view folder, long long minutes,
                                    std::string_view kept_as);
std::string stopped_while_waiting(std::string_view name, std::string_view archive);
std::string stopped_before_named(std::string_view archive);
std::string lock_in_the_way(std::string_view folder, std::string_view lock);
std::string cannot_give_name(std::string_view name, std::string_view cause, std::string_view kept_as);
std::string names_taken_kept_as(std::string_view folder, std::string_view kept_as);
std::string name_not_on_disk(std::string_view archive, std::string_view folder, std::string_view cause);

// Keep, and room on the disk.
std::string cannot_delete_old_backup(std::string_view archive, std::string_view cause);

}  // namespace tovik::messages
