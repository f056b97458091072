#include "app/run_messages.h"

#include "app/archive_name.h"
#include "app/printable.h"

namespace tovik::messages {

namespace {

// The report names this many of the files and folders left out.
constexpr std::size_t kReportedPaths = 10;

// std::string has no operator+ for two string_views.
std::string str(std::string_view text) { return std::string(text); }

std::string count_of(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The first names of what is left out, one a line, and how many more.
std::string left_out_lines(const std::vector<LeftOut>& folders, const std::vector<LeftOut>& files) {
    std::string text;
    std::size_t shown = 0;
    for (const auto* list : {&folders, &files}) {
        for (const LeftOut& item : *list) {
            if (shown == kReportedPaths) break;
            text += printable(item.path) + ": " + item.reason + "\n";
            ++shown;
        }
    }
    const std::size_t total = folders.size() + files.size();
    if (shown < total) text += "and " + std::to_string(total - shown) + " more.\n";
    return text;
}

// "The backup is damaged! Reading it back found <entry>: <problem>."
std::string entry_prefix(std::string_view entry) { return entry.empty() ? std::string() : printable(entry) + ": "; }

}  // namespace

std::string reason_folder_unreadable() { return "the folder could not be read"; }

std::string reason_changed_while_read() { return "changed while it was read"; }

std::string cannot_make_settings_private(std::string_view location, std::string_view cause) {
    return "Cannot make the settings file " + printable(location) + " private: " + str(cause);
}

std::string action_make_private() { return "Make it private"; }

std::string source_path_too_long(std::string_view source) {
    return "Cannot back up " + printable(source) + ": its path is longer than the system allows.";
}

std::string source_missing(std::string_view source) {
    return "The folder to back up was not found: " + printable(source);
}

std::string folder_path_too_long(std::string_view folder) {
    return "Cannot create the folder " + printable(folder) + ": its path is longer than the system allows.";
}

std::string cannot_create_folder(std::string_view folder, std::string_view cause) {
    return "Cannot create the folder " + printable(folder) + ": " + str(cause);
}

std::string nothing_to_back_up(std::string_view folder) {
    return "There is nothing to back up in " + printable(folder) + ": it holds no file that the settings take.";
}

std::string left_out_count(const std::vector<LeftOut>& folders, const std::vector<LeftOut>& files) {
    std::string text;
    if (!files.empty()) text = count_of(files.size(), "file", "files");
    if (!files.empty() && !folders.empty()) text += " and ";
    if (!folders.empty()) text += count_of(folders.size(), "folder", "folders");
    return text;
}

std::string left_out_of_archive(const std::vector<LeftOut>& folders, const std::vector<LeftOut>& files) {
    return left_out_count(folders, files) + " could not be backed up:\n" + left_out_lines(folders, files) +
           "The archive holds everything else.";
}

std::string nothing_could_be_read(const std::vector<LeftOut>& folders, const std::vector<LeftOut>& files) {
    return left_out_count(folders, files) + " could not be backed up:\n" + left_out_lines(folders, files) +
           "Nothing else was found to back up, so no archive was made.";
}

std::string archive_path_too_long(std::string_view archive) {
    return "Cannot create the backup file " + printable(archive) + ": its path is longer than the system allows.";
}

std::string cannot_create_archive(std::string_view archive, std::string_view cause) {
    return "Cannot create the backup file " + printable(archive) + ": " + str(cause);
}

std::string names_taken(std::string_view folder) {
    return "The backup could not be given a name in " + printable(folder) + ": all " +
           std::to_string(kArchiveNameAttempts) + " names that it may take now are taken.";
}

std::string cannot_write_archive(std::string_view archive, std::string_view cause) {
    return "Cannot write the backup file " + printable(archive) + ": " + str(cause);
}

std::string cannot_write_archive_disk_full(std::string_view archive) {
    return "Cannot write the backup file " + printable(archive) + ": the disk that holds the backup folder is full.";
}

std::string cannot_write_archive_file_too_large(std::string_view archive) {
    return "Cannot write the backup file " + printable(archive) +
           ": the backup folder's file system cannot hold a file this large (FAT32, as on many USB sticks, holds "
           "files of less than 4 GiB). Choose a backup folder on a disk formatted as exFAT, NTFS or ext4.";
}

std::string compressor_failed(std::string_view archive, std::string_view failure, std::string_view file,
                              std::string_view check) {
    return "Cannot write the backup file " + printable(archive) + ": " + str(failure) + " while compressing " +
           printable(file) + ": " + str(check);
}

std::string cannot_save_archive(std::string_view archive, std::string_view cause) {
    return "Cannot save the backup file " + printable(archive) + " to the disk: " + str(cause);
}

std::string failure_part_kept(std::string_view failure, std::string_view archive) {
    return str(failure) + "\nThe files backed up before it are kept, as an incomplete backup, in " + printable(archive);
}

std::string check_stopped(std::string_view archive) {
    return "The backup was stopped while it was read back: it is kept, complete but not checked, as " +
           printable(archive);
}

std::string backup_damaged(std::string_view entry, std::string_view problem, std::string_view kept_as) {
    return "The backup is damaged! Reading it back found " + entry_prefix(entry) + str(problem) + ". It is kept as " +
           printable(kept_as);
}

std::string backup_unreadable(std::string_view entry, std::string_view problem, std::string_view kept_as) {
    return "The backup could not be read back to check it: " + entry_prefix(entry) + str(problem) + ". It is kept as " +
           printable(kept_as);
}

std::string waiting_for_other_backup(std::string_view name) {
    return "Waiting for another backup of " + printable(name) + " to finish…";
}

std::string cannot_make_room_folder_held(std::string_view name, std::string_view folder, long long minutes) {
    return "Cannot make room for the backup of " + printable(name) + ": another process has held its backup folder " +
           printable(folder) + " for " + std::to_string(minutes) + " minutes.";
}

std::string cannot_save_folder_held(std::string_view name, std::string_view folder, long long minutes,
                                    std::string_view kept_as) {
    return "Cannot save the backup of " + printable(name) + ": another process has held its backup folder " +
           printable(folder) + " for " + std::to_string(minutes) + " minutes. It is kept as " + printable(kept_as);
}

std::string stopped_while_waiting(std::string_view name, std::string_view archive) {
    return "The backup was stopped while it waited for another backup of " + printable(name) +
           " to finish, so it is deleted: " + printable(archive);
}

std::string stopped_before_named(std::string_view archive) {
    return "The backup was stopped before it was given its name, so it is deleted: " + printable(archive);
}

std::string lock_in_the_way(std::string_view folder, std::string_view lock) {
    return "Cannot lock the backup folder " + printable(folder) + ": " + printable(lock) +
           " is in the way, and is no lock (a folder, or a file that refuses to be written or deleted). The backup "
           "goes on without the lock; remove it so that backups of this folder side by side wait for each other.";
}

std::string cannot_give_name(std::string_view name, std::string_view cause, std::string_view kept_as) {
    return "The backup could not be given its name " + printable(name) + ": " + str(cause) + ". It is kept as " +
           printable(kept_as);
}

std::string names_taken_kept_as(std::string_view folder, std::string_view kept_as) {
    return names_taken(folder) + " It is kept as " + printable(kept_as);
}

std::string name_not_on_disk(std::string_view archive, std::string_view folder, std::string_view cause) {
    return "The backup is complete, but the disk did not confirm its name, so a power cut now could still lose it: " +
           printable(archive) + ". Cannot save the names in the folder " + printable(folder) +
           " to the disk: " + str(cause) + ". No old backup was deleted.";
}

std::string cannot_delete_old_backup(std::string_view archive, std::string_view cause) {
    return "Cannot delete the old backup " + printable(archive) + ": " + str(cause);
}

}  // namespace tovik::messages
