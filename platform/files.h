// The files and folders the backup reads and writes, and the paths that name
// them: all that the writer and the reader of archives see of the system.
// posix/ and win32/ implement it; tests replace it to inject failures.
// Every operation that can fail answers with why it failed (result.h).
#pragma once

#include <algorithm>
#include <cctype>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// kSeparator, path_too_long() and the other facts of this system's paths.
#include "platform_facts.h"
#include "platform/result.h"

namespace tovik::platform {

enum class PathKind { missing, folder, file };
// Links count as what they lead to. A link whose target cannot be found or
// checked is `unreachable`: it may stand for a file or a whole folder.
enum class EntryKind { folder, file, other, unreachable };

// A name as it is, links not followed.
enum class NameKind { missing, file, folder, link, other };

struct FolderEntry {
    std::string name;
    EntryKind kind;
    // Why an unreachable link's target could not be reached.
    std::string reason = {};
    // A link (a reparse point on Windows), whatever it leads to.
    bool is_link = false;
    // A file's size as the listing found it (on POSIX, of what a link leads
    // to); 0 for everything else.
    uint64_t size = 0;
};

// Identifies a folder across different paths to it (links), so that a walk
// can enter each folder once, whatever way leads to it.
struct FolderId {
    uint64_t device = 0;
    uint64_t inode = 0;
    auto operator<=>(const FolderId&) const = default;
};

// Attribute bits of the MS-DOS attribute byte.
inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrHidden = 0x02;
inline constexpr uint32_t kAttrSystem = 0x04;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;

// File times count 100-nanosecond intervals since 1601-01-01 00:00:00 UTC.
inline constexpr int64_t kFileTimeTicksPerSecond = 10'000'000;
inline constexpr int64_t kFileTimeTicksBefore1970 = 116'444'736'000'000'000;

struct FileInfo {
    uint32_t attributes = 0;  // the kAttr bits that apply
    bool owner_executable = false;
    uint64_t size = 0;
    uint64_t access_time = 0;
    uint64_t write_time = 0;
    uint64_t creation_time = 0;
};

enum class RenameResult { done, taken, failed };

// held: the lock is this process's until unlock_folder; busy: another
// process holds it now; unavailable: the system offers no such lock there;
// in_the_way: what has the lock's name there (kFolderLockName) can never be
// a lock, such as a folder or a file that refuses to be written or deleted.
enum class LockResult { held, busy, unavailable, in_the_way };

using FileHandle = intptr_t;
inline constexpr FileHandle kNoFile = -1;

// The alignment that reading a file past the system's cache needs on the
// disks we support (sectors of up to 4 KiB).
inline constexpr uint32_t kCheckReadAlignment = 4096;

class Files {
public:
    virtual ~Files() = default;

    // Paths and folders.
    virtual PathKind path_kind(const std::string& path) = 0;
    virtual Done create_folder(const std::string& path) = 0;
    // Calls `visit` for each entry in the order the system lists them, the
    // folder's own and parent entries included; a failure when it cannot be listed.
    virtual Done list_folder(const std::string& folder, const std::function<void(const FolderEntry&)>& visit) = 0;
    virtual std::optional<FolderId> folder_id(const std::string& path) = 0;
    virtual Done remove_file(const std::string& path) = 0;
    // The size of the file at `path` (what a link leads to); 0 when unknown.
    virtual uint64_t file_size(const std::string& path) = 0;
    // Removes a folder only when it is empty.
    virtual Done remove_folder(const std::string& path) = 0;
    // The bytes this user may still write on the disk that holds the folder
    // at `path`; none when the system cannot say.
    virtual std::optional<uint64_t> free_space(const std::string& path) = 0;
    // Gives a file a new name in the same folder; never replaces anything that
    // has that name already (taken), a link included.
    virtual Answer<RenameResult> rename_no_replace(const std::string& from, const std::string& to) = 0;
    // A lock that runs writing into the same folder take in turn, so that one
    // never prunes while another publishes. The system lets it go when its
    // process ends, however it ends, so that a crash never leaves it held.
    virtual LockResult lock_folder(const std::string& folder, FileHandle& lock) = 0;
    virtual void unlock_folder(FileHandle lock) = 0;
    // Turns the path a user typed into the one the run works on.
    virtual std::string normalize_source_path(const std::string& path) = 0;
    // The user's home folder, which a leading "~" stands for in a path the
    // user types; empty where the system has no such use of it (Windows)
    // or names none.
    virtual std::string home_folder() { return {}; }
    // True when paths are UTF-8 (POSIX, and Windows with the UTF-8 code
    // page); zip names then say so.
    virtual bool names_are_utf8() = 0;

    // Files.
    // Creates `path` for writing, held exclusively while open. Fails when
    // anything already has that name: an existing file is never replaced,
    // and a link there is never followed.
    virtual Result<FileHandle> create_output_file(const std::string& path) = 0;
    // Whether anything has this name, a dangling link included.
    virtual bool name_exists(const std::string& path) = 0;
    // Opens a regular file for reading; others may read it meanwhile. What
    // is there but no regular file fails with no reason.
    virtual Result<FileHandle> open_source_file(const std::string& path) = 0;
    virtual Done query_file(FileHandle file, const std::string& path, FileInfo& info) = 0;
    // Reads until `count` bytes or the end of the file; -1 on a failed read.
    virtual int64_t read_file(FileHandle file, void* buffer, uint32_t count) = 0;
    // Writes all `count` bytes unless the system refuses; the bytes written,
    // and where they are fewer, why (with the failure's kind).
    virtual Answer<uint32_t> write_file(FileHandle file, const void* bytes, uint32_t count) = 0;
    virtual Done seek_file(FileHandle file, uint64_t offset) = 0;
    // Cuts the file to `size` bytes.
    virtual Done truncate_file(FileHandle file, uint64_t size) = 0;
    virtual Done close_file(FileHandle file) = 0;
    // Waits until the file's bytes, or the folder's names, are on the disk.
    virtual Done sync_file(const std::string& path) = 0;
    virtual Done sync_folder(const std::string& path) = 0;
    // Opens a finished archive to read it back. The system's cached copy of
    // the file is dropped first, or bypassed, wherever the system allows, so
    // that what is read comes from the disk and not from memory.
    virtual Result<FileHandle> open_archive_for_check(const std::string& path) = 0;
    // Reads `count` bytes from `offset` on, fewer only at the end of the
    // file; -1 on a failed read. The file position is left alone, so threads
    // may share the handle. Reads are cheapest when the offset, the count
    // and the buffer's address are multiples of kCheckReadAlignment.
    virtual int64_t read_file_at(FileHandle file, uint64_t offset, void* buffer, uint32_t count) = 0;

    // A restore's folders and files, reached below the folder it restores
    // into without ever following a link on the way: each name is opened
    // relative to the folder before it, and a link where a folder or file
    // should be is refused, or replaced itself, never what it leads to.
    // The folder restored into (followed if a link: the user named it),
    // created with the folders above it when missing and `create`.
    virtual Result<FileHandle> open_target_folder(const std::string& path, bool create) = 0;
    // The folder `name` in `folder`, created when missing and `create`;
    // a failure when it is missing, a link or no folder.
    virtual Result<FileHandle> open_folder_in(FileHandle folder, const std::string& name, bool create) = 0;
    virtual void close_folder(FileHandle folder) = 0;
    // What `name` in `folder` is, a link as a link; a file's size and
    // write_time in `info`.
    virtual NameKind name_kind_in(FileHandle folder, const std::string& name, FileInfo& info) = 0;
    // The regular file `name` in `folder`, for reading; never through a link.
    virtual Result<FileHandle> open_file_in(FileHandle folder, const std::string& name) = 0;
    // Creates `name` in `folder` for writing; fails when anything has that
    // name, a dangling link included.
    virtual Result<FileHandle> create_file_in(FileHandle folder, const std::string& name) = 0;
    // A written file given its modification time (seconds since 1970) and,
    // where the system keeps them, the permission bits `mode` as a new
    // file takes them (less the umask on POSIX). On Windows it is synced
    // here too; on POSIX sync_written_files does it for all at once.
    virtual Done finish_written_file(FileHandle file, int64_t modified, uint32_t mode) = 0;
    // `from` renamed `to` in `folder`. Without `replace`, a taken name is
    // never replaced (taken); with it, whatever has the name (a file, or a
    // link itself) is.
    virtual Answer<RenameResult> rename_in(FileHandle folder, const std::string& from, const std::string& to,
                                           bool replace) = 0;
    virtual Done remove_in(FileHandle folder, const std::string& name) = 0;
    // Waits until the files finished below the folder are on the disk: one
    // sync of its file system (POSIX), far cheaper than one per file.
    virtual Done sync_written_files(FileHandle folder) = 0;

    // How many processors the calling thread, and the threads it starts, may
    // run on: what its affinity leaves it (taskset, a container's cpuset, a
    // job object), which can be far fewer than the machine has; at least 1.
    virtual unsigned usable_processors() = 0;
};

// ASCII letters compare without regard to case, as file name suffixes and
// setting values typed by hand should.
inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Whether two names in one folder name the same entry: exactly on POSIX,
// without regard to case on Windows, as each system's file names compare.
bool same_entry_name(std::string_view a, std::string_view b);

// Joins a folder and a name with the separator; a folder that already ends in
// one, or a bare drive such as E:, takes none of its own beyond what it needs.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace tovik::platform
