// The archives of one backup as the disk holds them: which files in an
// archive folder are this program's finished archives of a backed-up folder,
// and what each tells of its run. What is listed is only what is on the disk
// now, never a record kept beside it that could disagree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/archive_name.h"
#include "platform/platform.h"
#include "reader/archive_origin.h"

namespace tovik {

// What tells one backup's archives from everything else in their folder.
struct BackupIdentity {
    std::string folder;  // the archive folder: <Folder>/<base>
    std::string base;    // what the archives are named after
    // What the archives' comments say of the folder they back up, and how
    // their entries' names begin, for archives made before comments said so.
    std::string origin;
    std::string entry_prefix;
};

// The identity of the backups of `source_folder` (absolute, as the platform
// normalises it) under the backup folder `backup_folder` (the Folder
// setting), as a run names and marks them.
BackupIdentity backup_identity(std::string_view backup_folder, std::string_view source_folder);

// The identities of a listed folder's backups: those of its path, then those
// of each place it was located from (app/remembered_folders.h), whose
// archives, named and marked as runs there made them, are still its backups.
std::vector<BackupIdentity> backup_identities(std::string_view backup_folder, std::string_view folder,
                                              const std::vector<std::string>& earlier);

// A file of the folder that has the final name of one of the backup's
// archives; whether it is one, only its origin tells.
struct NamedArchive {
    std::string name;  // in the archive folder
    ArchiveStamp stamp;
    uint64_t size = 0;  // in bytes, as the listing found it
};

// The regular files of `folder` (never links, folders or anything else)
// under the final name of one of the archives of `base`, in the order the
// system lists them; nothing when the folder cannot be listed.
std::optional<std::vector<NamedArchive>> named_archives(platform::Platform& os, const std::string& folder,
                                                        std::string_view base);

// Whether an archive that says this of its origin backs up the folder of
// `identity`: its comment's first line names it, or, for an archive made
// before archives had a comment, the folder its entries' names have in
// common is exactly the folder's (all lie below it, and not all below one
// of its subfolders, which may be another backed-up folder of the same
// name). One that holds nothing is no backup of it, whatever it says.
bool is_archive_of(const ArchiveOrigin& origin, const BackupIdentity& identity);

// The order of archives by the time in their names (the date after it, for
// names in the same second), not by file times, which copies and restores
// change.
bool is_newer(const ArchiveStamp& a, const ArchiveStamp& b);

// One archive of a backup, as the disk holds it.
struct BackupArchive {
    std::string path;
    ArchiveStamp stamp;  // its time: seconds since 1970, from its name
    uint64_t size = 0;   // in bytes
    // Whether the run that made it backed up every file: its comment says
    // when it did not.
    bool complete = true;
    bool operator==(const BackupArchive&) const = default;
};

enum class ArchiveWanted { any, complete };

// The newest archive of the backup (the newest complete one, if asked)
// that is on the disk now; none when there is none, when the folder is
// missing or cannot be listed, or when none of the archives can be read.
std::optional<BackupArchive> newest_archive(platform::Platform& os, const BackupIdentity& identity,
                                            ArchiveWanted wanted = ArchiveWanted::any);
// The newest of several identities' archives: a located folder's until its
// new place has one newer.
std::optional<BackupArchive> newest_archive(platform::Platform& os, const std::vector<BackupIdentity>& identities,
                                            ArchiveWanted wanted = ArchiveWanted::any);

// Every archive of the backup that is on the disk now, in the order the
// system lists them; none when the folder is missing or cannot be listed.
// Archives whose origin cannot be read are not among them: they are not
// known to be this backup's.
std::optional<std::vector<BackupArchive>> backup_archives(platform::Platform& os, const BackupIdentity& identity);
// Those of several identities, one after the other; none when no archive
// folder of theirs can be listed.
std::optional<std::vector<BackupArchive>> backup_archives(platform::Platform& os,
                                                          const std::vector<BackupIdentity>& identities);

}  // namespace tovik
