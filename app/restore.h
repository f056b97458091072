// Getting files back: what a backup holds, named as the backed-up folder
// names it, the versions of a file across a folder's backups, and the
// restore of chosen files and folders to where they were or to another
// folder. Every choice a restore makes is made here, so that the command
// line and the windows restore alike: which names are refused and why, where
// each file goes, what happens to a file that is already there, how a file
// is written (under a temporary name, checked, synced, then given its name,
// its time and its mode), and what the summary says.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/backup_archives.h"
#include "app/when_text.h"
#include "platform/platform.h"

namespace tovik {

// ---- What a backup holds.

// One file or folder of a backup. Its path is relative to the backed-up
// folder, with '/' between folders whatever the system: never the absolute
// path the archive stores.
struct BackupItem {
    std::string path;
    std::string stored_name;  // the entry's name in the archive
    bool folder = false;      // an entry for a folder (none of ours: other writers' empty folders)
    uint64_t size = 0;
    uint32_t crc = 0;
    int64_t modified = 0;  // seconds since 1970 (UTC)
    // The Unix permission bits the archive records, when it records any.
    std::optional<uint32_t> mode;
    bool encrypted = false;
    // Why this entry is never restored (a name that would reach outside the
    // target, a link, a name the system cannot hold); empty when it can be.
    std::string refused;
    // Its place in the archive's central directory.
    uint64_t entry = 0;
};

enum class ListingOutcome { read, unreadable, damaged };

// A backup's entries, read from its central directory alone (a listing of
// 300,000 files takes a fraction of a second).
struct BackupListing {
    ListingOutcome outcome = ListingOutcome::read;
    std::string problem;            // why it cannot be read, as a user reads it
    std::string archive;            // its path
    std::string source_folder;      // the folder it backs up, as its comment names it; empty when it does not
    bool complete = true;           // its comment says no file was left out
    int64_t time = 0;               // seconds since 1970, from its name (0 when its name has none)
    std::vector<BackupItem> items;  // in the archive's order
};

BackupListing list_backup(platform::Platform& os, const std::string& archive_path);

// The backups of the folder `identity` names, newest first, whatever their
// state; each is read only as far as its origin (its end).
std::vector<BackupArchive> folder_backups(platform::Platform& os, const BackupIdentity& identity);
// Those of several identities (a located folder's, app/backup_archives.h),
// all newest first.
std::vector<BackupArchive> folder_backups(platform::Platform& os, const std::vector<BackupIdentity>& identities);

// backup_time_text (app/when_text.h) names each backup's time.

// What a folder of the backup shows when opened: its files and folders,
// folders first, each by name; `folder` is a path as BackupItem names them,
// empty for the backed-up folder itself. A folder's size is that of
// everything below it, its time the newest below it.
struct BackupRow {
    std::string name;
    std::string path;
    bool folder = false;
    uint64_t size = 0;
    int64_t modified = 0;
    uint64_t files = 0;  // below a folder; 1 for a file
};
std::vector<BackupRow> folder_contents(const BackupListing& listing, std::string_view folder);

// ---- Versions of a file across the folder's backups.

// One version of a file: what its bytes are (the same size and CRC-32 are the
// same version), and the backups that hold it.
struct FileVersion {
    std::string path;
    uint64_t size = 0;
    uint32_t crc = 0;
    int64_t modified = 0;              // in the newest backup that holds it
    std::vector<std::size_t> backups;  // indices into the listings given, in their order
    // The file on the disk now holds exactly this version.
    bool current = false;
};

// Every distinct version of `path` in `listings` (which are newest first),
// newest first. `current_file`, when given, is the file on the disk to
// compare with (read only when its size matches a version's).
std::vector<FileVersion> file_versions(platform::Platform& os, const std::vector<BackupListing>& listings,
                                       std::string_view path, const std::optional<std::string>& current_file);

// Whether the open file holds exactly `size` bytes whose CRC-32 is `crc`;
// read from where it stands.
bool file_holds(platform::Platform& os, platform::FileHandle file, uint64_t size, uint32_t crc);

// Files whose name (the last part of their path) holds `text`, ignoring the
// case of ASCII letters and of the other letters UTF-8 shares with Latin-1,
// across all `listings`: each distinct version of each, with the backups it
// is in; by path, then newest first. Never reads a file.
std::vector<FileVersion> search_backups(const std::vector<BackupListing>& listings, std::string_view text);

// ---- The restore.

enum class ConflictChoice { replace, keep_both, skip };

// A file to restore whose place holds something that differs from it.
struct RestoreConflict {
    std::string path;    // as BackupItem names it
    std::string target;  // the full path of what is there
    uint64_t restored_size = 0;
    int64_t restored_modified = 0;
    uint64_t existing_size = 0;
    int64_t existing_modified = 0;
    bool existing_is_file = true;  // false: a link, a folder or something else stands there
};

struct ConflictAnswer {
    ConflictChoice choice = ConflictChoice::keep_both;
    bool for_all = false;  // "for all the others too"
};

// Where a restore stands, in bytes of the files it writes.
struct RestoreProgress {
    uint64_t files_done = 0;
    uint64_t files_total = 0;
    uint64_t bytes_done = 0;
    uint64_t bytes_total = 0;
    double seconds = 0;                  // since the files began to be written
    std::optional<double> seconds_left;  // once an estimate is honest
    bool stopping = false;               // Abort was asked for: no file more is begun
};

struct RestoreRequest {
    std::string archive;
    // The settings' password; asked for again through ask_password when it
    // does not open the archive.
    std::optional<std::string> password;
    // Paths as BackupItem names them, files or folders (everything below a
    // folder); empty: the whole backup.
    std::vector<std::string> paths;
    // The folder to restore into; empty: the backed-up folder, where the
    // files were.
    std::string target;
    // The answer for every conflict; none: ask (keep both when there is no
    // one to ask).
    std::optional<ConflictChoice> conflicts;
    // Asked on the calling thread, before any file is written.
    std::function<ConflictAnswer(const RestoreConflict&)> ask;
    // The archive does not open with the password given: another one, or
    // none to give up. `attempt` counts from 1.
    std::function<std::optional<std::string>(const std::string& archive, int attempt)> ask_password;
    // Set from another thread to stop; what is written in full stays.
    const std::atomic<bool>* abort = nullptr;
    // On the calling thread, at the start, every so often and at the end.
    std::function<void(const RestoreProgress&)> progress;
    // Threads that write files side by side; 0: as many as suit the machine.
    unsigned threads = 0;
};

enum class RestoreOutcome {
    restored,  // every file asked for is there, equal to the backup's
    partly,    // some were not restored (each named in the summary)
    failed,    // nothing could be restored: the archive or the target folder could not be used
    aborted,
};

// One file (or refused entry) and what became of it.
struct RestoredFile {
    std::string path;     // as BackupItem names it (for a refused entry, its stored name)
    std::string written;  // the full path written; for kept_both the restored copy's
    std::string reason;   // why it was skipped or failed, as a user reads it
};

struct RestoreSummary {
    RestoreOutcome outcome = RestoreOutcome::restored;
    std::string problem;                  // when failed: why
    std::string target;                   // the folder restored into
    std::vector<RestoredFile> restored;   // written where they were asked for
    std::vector<RestoredFile> kept_both;  // written beside a differing file
    std::vector<RestoredFile> unchanged;  // already there, equal: left alone
    std::vector<RestoredFile> skipped;    // a differing file kept, as chosen
    std::vector<RestoredFile> failed;     // refused or damaged names, failed writes
    uint64_t bytes = 0;                   // written
    double seconds = 0;
};

RestoreSummary restore_backup(platform::Platform& os, const RestoreRequest& request);

// The program's exit status for a restore: 0 all restored (or equal
// already), 1 failed, 3 some entries not restored, 130 aborted.
int restore_exit_status(const RestoreSummary& summary);

// "Restored 4,047 files (85 MB) to /home/me/Projects in 2 seconds", with
// what else happened after it: "; 3 kept beside a differing file, 2 already
// there, 1 skipped, 2 not restored".
std::string restore_summary_text(const RestoreSummary& summary);
// A line for each file that was not restored as asked, with its reason:
// "Not restored: a/b.txt: the name reaches outside the folder"; "Kept both:
// a/c.txt as /x/a/c (restored 2026-12-15 14.02).txt"; "Skipped: …".
std::vector<std::string> restore_detail_lines(const RestoreSummary& summary);
// "1,234 of 4,047 files, 12 MB of 85 MB, about 2 minutes left"; "Stopping…"
// once Abort was asked for.
std::string restore_status_text(const RestoreProgress& progress);

// ---- The names, on their own (also fed to the fuzz target).

// What the names of the system restored onto refuse.
struct NameRules {
    bool windows = false;       // drive letters, device names, ':' and the rest Windows refuses
    bool ignores_case = false;  // two names that differ only in case are one
};
NameRules native_name_rules();

// How the entries' names of a backup of `source_folder` begin, as the
// system that made the archive stores them (stored_folder_prefix); empty
// for a root.
std::string entry_prefix_of(std::string_view source_folder);

// The path below the backed-up folder that `stored_name` restores to, or
// why it is refused ("the name reaches outside the folder" and the like).
struct MappedName {
    std::string path;
    std::string refused;
};
MappedName map_entry_name(std::string_view stored_name, std::string_view prefix, const NameRules& rules);

// `name (restored 2026-12-15 14.02).ext` for a restored copy kept beside the
// file `name.ext`, with the backup's local time; `n` > 1 adds " n" inside
// the brackets for when that name is taken too.
std::string kept_both_name(std::string_view name, const platform::LocalTime& backup_time, int n = 1);

}  // namespace tovik
