// The platform layer on Linux and other POSIX systems. Settings live in a
// per-user text file in place of the registry key.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/settings_file.h"

namespace tovik::platform {

namespace {

uint64_t to_file_time(int64_t seconds, int64_t nanoseconds) {
    const int64_t ticks = seconds * kFileTimeTicksPerSecond + nanoseconds / 100 + kFileTimeTicksBefore1970;
    return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

// Reads until `count` bytes or the end of the file, through `read_some(out,
// left, done)`, a read() or pread() that may return less; -1 on a failure.
template <typename ReadSome>
int64_t read_fully(void* buffer, uint32_t count, ReadSome read_some) {
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = read_some(out + done, count - done, done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

EntryKind kind_of_mode(mode_t mode) {
    if (S_ISDIR(mode)) return EntryKind::folder;
    if (S_ISREG(mode)) return EntryKind::file;
    return EntryKind::other;
}

std::string base_name(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The system's words for the failure at hand (std::strerror's text, without
// its static buffer, which threads share).
Failure failed(int error = errno) { return Failure{std::generic_category().message(error)}; }

// A call that set errno on failure, as an answer.
Done done_if(bool ok) { return ok ? Done() : Done(failed()); }

// The whole settings file; 0, or the error that kept it from being read
// (EINVAL for what is no regular file). Non-blocking: a FIFO in its place
// must not hang the program.
int read_settings_file(const std::string& path, std::string& content) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st {};
    int error = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (error == 0 && !S_ISREG(st.st_mode)) error = EINVAL;
    while (error == 0) {
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        content.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return error;
}

// The process's umask, read once: the system only tells it by setting it.
mode_t process_umask() {
    static const mode_t mask = [] {
        const mode_t old = ::umask(022);
        ::umask(old);
        return old;
    }();
    return mask;
}

// The folder and those above it that are missing; new ones are the user's
// alone, unless `mode` says otherwise (the umask applies).
bool make_folders(const std::string& folder, mode_t mode = 0700) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    const auto slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_folders(folder.substr(0, slash), mode)) return false;
    return ::mkdir(folder.c_str(), mode) == 0 || errno == EEXIST;
}

class PosixPlatform final : public Platform {
public:
    PathKind path_kind(const std::string& path) override {
        struct stat st {};
        if (path.empty() || ::stat(path.c_str(), &st) != 0) return PathKind::missing;
        return S_ISDIR(st.st_mode) ? PathKind::folder : PathKind::file;
    }

    // Backups hold copies of private files: the folders the run makes, and
    // the archives, are the user's alone (a umask can only narrow that).
    Done create_folder(const std::string& path) override { return done_if(::mkdir(path.c_str(), 0700) == 0); }

    Done list_folder(const std::string& folder, const std::function<void(const FolderEntry&)>& visit) override {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) return failed();
        // Read the whole listing first: the visitor may walk deep below this
        // folder, and an open stream per level would run out of descriptors.
        // It is kept compact, names back to back in blocks that never move:
        // a folder of 300,000 files would otherwise hold 150 bytes a name.
        struct Listed {
            std::size_t name_end;
            EntryKind kind;
            bool is_link;
            uint64_t size;
        };
        std::vector<Listed> entries;
        std::deque<char> names;
        // Only unreachable links have a reason, by their index.
        std::vector<std::pair<std::size_t, std::string>> reasons;
        while (const dirent* entry = ::readdir(dir)) {
            FolderEntry item{entry->d_name, EntryKind::other};
            switch (entry->d_type) {
                case DT_DIR: item.kind = EntryKind::folder; break;
                case DT_REG: {
                    item.kind = EntryKind::file;
                    // By name within the open folder: the system then looks
                    // up one name, not every folder of the path again.
                    struct stat st {};
                    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) item.size = st.st_size;
                    break;
                }
                case DT_LNK:
                case DT_UNKNOWN: {
                    const std::string path = join_path(folder, item.name);
                    struct stat st {};
                    if (entry->d_type == DT_LNK) item.is_link = true;
                    if (entry->d_type == DT_UNKNOWN && ::lstat(path.c_str(), &st) == 0)
                        item.is_link = S_ISLNK(st.st_mode);
                    if (::stat(path.c_str(), &st) == 0) {
                        item.kind = kind_of_mode(st.st_mode);
                        if (item.kind == EntryKind::file) item.size = st.st_size;
                    } else if (const int error = errno; ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                        // A link into a folder the user may not read, or to a
                        // disk that is not mounted: what it stands for is not
                        // in the backup, and the user must hear of it.
                        item.kind = EntryKind::unreachable;
                        item.reason = error == ENOENT || error == ENOTDIR
                                          ? "the link's target does not exist"
                                          : std::string("the link's target could not be reached: ") +
                                                std::strerror(error);
                    }
                    break;
                }
                default: break;
            }
            names.insert(names.end(), item.name.begin(), item.name.end());
            if (!item.reason.empty()) reasons.emplace_back(entries.size(), std::move(item.reason));
            entries.push_back({names.size(), item.kind, item.is_link, item.size});
        }
        ::closedir(dir);
        FolderEntry item;
        std::size_t name_start = 0;
        auto reason = reasons.begin();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Listed& listed = entries[i];
            item.name.assign(names.begin() + static_cast<std::ptrdiff_t>(name_start),
                             names.begin() + static_cast<std::ptrdiff_t>(listed.name_end));
            name_start = listed.name_end;
            item.kind = listed.kind;
            item.is_link = listed.is_link;
            item.size = listed.size;
            item.reason.clear();
            if (reason != reasons.end() && reason->first == i) item.reason = std::move((reason++)->second);
            visit(item);
        }
        return {};
    }

    std::optional<FolderId> folder_id(const std::string& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        return FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }

    Done remove_file(const std::string& path) override { return done_if(::unlink(path.c_str()) == 0); }

    uint64_t file_size(const std::string& path) override {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }

    Done remove_folder(const std::string& path) override { return done_if(::rmdir(path.c_str()) == 0); }

    // What is left to users other than root: the blocks the file system
    // keeps back for root are no room for a backup.
    std::optional<uint64_t> free_space(const std::string& path) override {
        struct statvfs vfs {};
        if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
        return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    }

    // The folder itself carries the lock: no lock file to clean up, and a
    // run that made the folder can still remove it once it is empty.
    LockResult lock_folder(const std::string& folder, FileHandle& lock) override {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return LockResult::unavailable;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            lock = fd;
            return LockResult::held;
        }
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? LockResult::busy : LockResult::unavailable;
    }

    void unlock_folder(FileHandle lock) override { ::close(static_cast<int>(lock)); }

    Answer<RenameResult> rename_no_replace(const std::string& from, const std::string& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return {RenameResult::done};
        if (errno == EEXIST) return {RenameResult::taken};
        if (errno != EINVAL && errno != ENOSYS) return rename_failed();
        // File systems without an atomic rename that refuses to replace
        // (some network and FUSE ones): a hard link refuses a taken name too.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return {RenameResult::done};
        }
        if (errno == EEXIST) return {RenameResult::taken};
        return rename_failed();
    }

    // Absolute, without "." and ".." and without trailing slashes: shells
    // complete folder names with a slash, and the run names the archive after
    // the last component. A ".." means what it means to the system: the
    // parent of where the path before it leads, so after a link the target's
    // parent (what `ls lnk/..` shows), never the folder that holds the link.
    // Only the path up to the last ".." is resolved: the parts after it
    // stay as typed, since a link to a folder is named by the path that
    // reaches it.
    std::string normalize_source_path(const std::string& path) override {
        if (path.empty()) return path;
        std::string full = path;
        if (full.front() != '/') {
            std::vector<char> cwd(4096);
            while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
                if (errno != ERANGE) return path;
                cwd.resize(cwd.size() * 2);
            }
            full = join_path(cwd.data(), path);
        }
        std::vector<std::string> parts;
        std::stringstream stream(full);
        std::string part;
        while (std::getline(stream, part, '/')) {
            if (!part.empty() && part != ".") parts.push_back(part);
        }
        std::string result;
        std::size_t first = 0;
        const auto last_up = std::find(parts.rbegin(), parts.rend(), "..");
        if (last_up != parts.rend()) {
            const auto through = static_cast<std::size_t>(parts.rend() - last_up);
            std::string upto;
            for (std::size_t i = 0; i < through; ++i) upto += "/" + parts[i];
            // A path that does not lead anywhere is taken as text: the run
            // then finds it missing.
            if (char* real = ::realpath(upto.c_str(), nullptr)) {
                result = std::strcmp(real, "/") == 0 ? "" : real;
                std::free(real);
                first = through;
            }
        }
        std::vector<std::string> kept;
        for (std::size_t i = first; i < parts.size(); ++i) {
            if (parts[i] != "..") {
                kept.push_back(parts[i]);
            } else if (!kept.empty()) {
                kept.pop_back();
            }
        }
        for (const auto& p : kept) result += "/" + p;
        return result.empty() ? "/" : result;
    }

    // File names are bytes; desktops and shells write them in UTF-8.
    bool names_are_utf8() override { return true; }

    Result<FileHandle> create_output_file(const std::string& path) override {
        // O_EXCL: an earlier archive of the same name is never replaced, and
        // a link at the name is never followed (O_EXCL alone refuses one;
        // O_NOFOLLOW says so).
        return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    }

    bool name_exists(const std::string& path) override {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    }

    Result<FileHandle> open_source_file(const std::string& path) override {
        // Non-blocking, so that a FIFO put in place of a file cannot hang the run.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return failed();
        struct stat st {};
        const int error = ::fstat(fd, &st) != 0 ? errno : 0;
        // Not a regular file is no error of the system's: no reason then.
        if (error != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return error != 0 ? failed(error) : Failure{};
        }
        return FileHandle{fd};
    }

    Done query_file(FileHandle file, const std::string& path, FileInfo& info) override {
        struct statx sx {};
        if (::statx(static_cast<int>(file), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
            return failed();
        }
        info = FileInfo{};
        if (S_ISDIR(sx.stx_mode)) info.attributes |= kAttrDirectory;
        if (S_ISREG(sx.stx_mode)) info.attributes |= kAttrArchive;  // as Windows marks files written
        if ((sx.stx_mode & S_IWUSR) == 0) info.attributes |= kAttrReadOnly;
        if (base_name(path).starts_with('.')) info.attributes |= kAttrHidden;
        info.owner_executable = (sx.stx_mode & S_IXUSR) != 0;
        info.size = sx.stx_size;
        info.access_time = to_file_time(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
        info.write_time = to_file_time(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
        info.creation_time = (sx.stx_mask & STATX_BTIME) != 0 ? to_file_time(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                                              : info.write_time;
        return {};
    }

    int64_t read_file(FileHandle file, void* buffer, uint32_t count) override {
        return read_fully(buffer, count, [file](uint8_t* out, uint32_t left, uint32_t) {
            return ::read(static_cast<int>(file), out, left);
        });
    }

    Answer<uint32_t> write_file(FileHandle file, const void* bytes, uint32_t count) override {
        const auto* in = static_cast<const uint8_t*>(bytes);
        Answer<uint32_t> written;
        uint32_t& done = written.value;
        while (done < count) {
            const ssize_t n = ::write(static_cast<int>(file), in + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write of nothing that the system calls no error is one all the same.
                const int error = n < 0 ? errno : EIO;
                written.failure = failed(error);
                written.failure->kind = error == ENOSPC  ? WriteError::disk_full
                                        : error == EFBIG ? WriteError::file_too_large
                                                         : WriteError::other;
                break;
            }
            done += static_cast<uint32_t>(n);
        }
        written_since_writeback_ += done;
        if (written_since_writeback_ >= kWritebackStep) {
            written_since_writeback_ = 0;
            start_writeback(static_cast<int>(file));
        }
        return written;
    }

    Done seek_file(FileHandle file, uint64_t offset) override {
        return done_if(::lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET) ==
                       static_cast<off_t>(offset));
    }

    Done truncate_file(FileHandle file, uint64_t size) override {
        return done_if(::ftruncate(static_cast<int>(file), static_cast<off_t>(size)) == 0);
    }

    Done close_file(FileHandle file) override { return done_if(::close(static_cast<int>(file)) == 0); }

    Done sync_file(const std::string& path) override { return sync_path(path, O_RDONLY | O_NOFOLLOW); }
    Done sync_folder(const std::string& path) override { return sync_path(path, O_RDONLY | O_DIRECTORY); }

    Result<FileHandle> open_archive_for_check(const std::string& path) override {
        // Opened as any source is: a regular file, never blocking.
        const Result<FileHandle> file = open_source_file(path);
        if (!file) return file.reason().empty() ? failed(EINVAL) : file.failure();
        const int fd = static_cast<int>(*file);
        // The written pages are clean once the writer has synced the file;
        // dropped now, every read below goes to the disk. A system that
        // keeps them anyway still gets its reads checked, from memory.
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        return fd;
    }

    int64_t read_file_at(FileHandle file, uint64_t offset, void* buffer, uint32_t count) override {
        return read_fully(buffer, count, [file, offset](uint8_t* out, uint32_t left, uint32_t done) {
            return ::pread(static_cast<int>(file), out, left, static_cast<off_t>(offset + done));
        });
    }

    Result<FileHandle> open_target_folder(const std::string& path, bool create) override {
        // Made as any new folder is: the restored files are the user's as they were.
        if (create && !make_folders(path, 0777)) return failed();
        return opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    Result<FileHandle> open_folder_in(FileHandle folder, const std::string& name, bool create) override {
        const int parent = static_cast<int>(folder);
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(parent, name.c_str(), kFlags);
        if (fd < 0 && errno == ENOENT && create) {
            // Made as any new folder is (the umask decides); one made by
            // another thread meanwhile does as well.
            if (::mkdirat(parent, name.c_str(), 0777) == 0 || errno == EEXIST)
                fd = ::openat(parent, name.c_str(), kFlags);
        }
        return opened(fd);
    }

    void close_folder(FileHandle folder) override { ::close(static_cast<int>(folder)); }

    NameKind name_kind_in(FileHandle folder, const std::string& name, FileInfo& info) override {
        struct stat st {};
        info = FileInfo{};
        if (::fstatat(static_cast<int>(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return NameKind::missing;
            return NameKind::other;
        }
        info.size = static_cast<uint64_t>(st.st_size);
        info.write_time = to_file_time(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        if (S_ISLNK(st.st_mode)) return NameKind::link;
        if (S_ISDIR(st.st_mode)) return NameKind::folder;
        return S_ISREG(st.st_mode) ? NameKind::file : NameKind::other;
    }

    Result<FileHandle> open_file_in(FileHandle folder, const std::string& name) override {
        const int fd = ::openat(static_cast<int>(folder), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return failed();
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return failed(EINVAL);
        }
        return FileHandle{fd};
    }

    Result<FileHandle> create_file_in(FileHandle folder, const std::string& name) override {
        return opened(::openat(static_cast<int>(folder), name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    }

    Done finish_written_file(FileHandle file, int64_t modified, uint32_t mode) override {
        const int fd = static_cast<int>(file);
        const struct timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(modified), 0}};
        return done_if(::fchmod(fd, static_cast<mode_t>(mode & 07777 & ~process_umask())) == 0 &&
                       ::futimens(fd, times) == 0);
    }

    Done sync_written_files(FileHandle folder) override { return done_if(::syncfs(static_cast<int>(folder)) == 0); }

    Answer<RenameResult> rename_in(FileHandle folder, const std::string& from, const std::string& to,
                                   bool replace) override {
        const int dir = static_cast<int>(folder);
        if (replace) {
            if (::renameat(dir, from.c_str(), dir, to.c_str()) == 0) return {RenameResult::done};
            return rename_failed();
        }
        if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return {RenameResult::done};
        if (errno == EEXIST) return {RenameResult::taken};
        if (errno != EINVAL && errno != ENOSYS) return rename_failed();
        if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
            ::unlinkat(dir, from.c_str(), 0);
            return {RenameResult::done};
        }
        if (errno == EEXIST) return {RenameResult::taken};
        return rename_failed();
    }

    Done remove_in(FileHandle folder, const std::string& name) override {
        return done_if(::unlinkat(static_cast<int>(folder), name.c_str(), 0) == 0);
    }

    Answer<StoreState> open_settings() override {
        settings_ = {};
        std::string content;
        // Nothing there, or nothing that is a file (a FIFO, a folder), is no
        // store, as it always was: only a file that refuses to be read is
        // one that cannot be read.
        if (const int error = read_settings_file(settings_file_path(), content); error != 0) {
            if (error == ENOENT || error == ENOTDIR || error == EINVAL) return {StoreState::missing};
            return {StoreState::unreadable, failed(error)};
        }
        settings_ = parse_settings(content);
        return {StoreState::opened};
    }

    std::string settings_location() override { return settings_file_path(); }

    bool settings_readable_by_others() override {
        struct stat st {};
        return ::stat(settings_file_path().c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    }

    Done make_settings_private() override { return done_if(::chmod(settings_file_path().c_str(), 0600) == 0); }

    // The file is written whole under a temporary name beside it, readable by
    // its owner alone (it may hold a password), synced, and renamed over the
    // old one: a crash leaves the old file or the new one, never half of one.
    Done write_settings(const SettingValues& values) override {
        // Every failure below gives its reason: the message that says the
        // settings were not saved names it.
        std::string path = settings_file_path();
        if (path.empty()) return failed(ENOENT);
        // A link (a dotfile kept elsewhere) stays a link: what it leads to is replaced.
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
        const std::string folder = path.substr(0, path.find_last_of('/'));
        if (!make_folders(folder)) return failed();
        std::string content;
        if (path_kind(path) != PathKind::missing) {
            if (const int error = read_settings_file(path, content); error != 0) return failed(error);
        }
        content = rewrite_settings(content, values);

        std::string temporary = join_path(folder, ".settings.XXXXXX");
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) return failed();
        // The first failure's reason, kept past the calls that clean up.
        int error = 0;
        const auto check = [&error](bool ok) {
            if (!ok && error == 0) error = errno != 0 ? errno : EIO;
            return ok;
        };
        bool ok = check(::fchmod(fd, 0600) == 0);
        for (std::size_t done = 0; ok && done < content.size();) {
            errno = 0;
            const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR) continue;
            ok = check(n > 0);
            if (ok) done += static_cast<std::size_t>(n);
        }
        ok = ok && check(::fsync(fd) == 0);
        ok = check(::close(fd) == 0) && ok;
        ok = ok && check(replace_settings_file(temporary, path));
        if (!ok) {
            ::unlink(temporary.c_str());
            return failed(error);
        }
        // The rename itself is on disk once the folder is.
        if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return {};
    }

    std::string home_folder() override {
        const char* home = std::getenv("HOME");
        return home != nullptr ? home : "";
    }

    std::string run_log_path() override {
        const std::string settings = settings_file_path();
        if (settings.empty()) return {};
        return join_path(settings.substr(0, settings.find_last_of('/')), "runs.log");
    }

    Result<std::string> read_small_file(const std::string& path, std::size_t limit) override {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return failed();
        std::string content;
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || content.size() + static_cast<std::size_t>(n) > limit) {
                const Failure failure = failed(n < 0 ? errno : EFBIG);
                ::close(fd);
                return failure;
            }
            if (n == 0) break;
            content.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return content;
    }

    // O_APPEND writes land whole at the end, whoever else appends.
    Done append_to_file(const std::string& path, std::string_view bytes) override {
        if (!make_folders(path.substr(0, path.find_last_of('/')))) return failed();
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return failed();
        ssize_t n = -1;
        do {
            n = ::write(fd, bytes.data(), bytes.size());
        } while (n < 0 && errno == EINTR);
        const int error = n < 0 ? errno : EIO;
        const bool written = n == static_cast<ssize_t>(bytes.size());
        ::close(fd);
        return written ? Done() : Done(failed(error));
    }

    Done replace_file(const std::string& path, std::string_view bytes) override {
        const std::string folder = path.substr(0, path.find_last_of('/'));
        if (!make_folders(folder)) return failed();
        std::string temporary = path + ".XXXXXX";
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) return failed();
        int error = 0;
        bool ok = ::fchmod(fd, 0600) == 0;
        for (std::size_t done = 0; ok && done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += static_cast<std::size_t>(n);
        }
        if (!ok) error = errno != 0 ? errno : EIO;
        ok = ::close(fd) == 0 && ok;
        ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
        if (!ok) {
            if (error == 0) error = errno != 0 ? errno : EIO;
            ::unlink(temporary.c_str());
            return failed(error);
        }
        return {};
    }

    // flock, as the folders' locks are: the lock belongs to the open file,
    // so that another open of it in this process waits as another process does.
    Done lock_file(const std::string& path, FileHandle& lock) override {
        if (!make_folders(path.substr(0, path.find_last_of('/')))) return failed();
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return failed();
        int status = 0;
        do {
            status = ::flock(fd, LOCK_EX);
        } while (status != 0 && errno == EINTR);
        if (status != 0) {
            const int error = errno;
            ::close(fd);
            return failed(error);
        }
        lock = fd;
        return {};
    }

    void unlock_file(FileHandle lock) override { ::close(static_cast<int>(lock)); }

    std::vector<StoredSetting> stored_settings() override { return settings_.names; }

    SettingStatus read_setting(const std::string& name, std::size_t capacity, std::string& value) override {
        return lookup_setting(settings_.values, name, capacity, value);
    }

    int64_t now_seconds() override { return static_cast<int64_t>(::time(nullptr)); }

    CalendarDate local_date() override {
        const time_t now = ::time(nullptr);
        struct tm local {};
        ::localtime_r(&now, &local);
        return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
    }

    LocalTime local_time(int64_t seconds) override {
        const auto at = static_cast<time_t>(seconds);
        struct tm local {};
        // localtime_r need not look at TZ again: a zone changed since would
        // be missed.
        ::tzset();
        if (::localtime_r(&at, &local) == nullptr) ::gmtime_r(&at, &local);
        return {{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday}, local.tm_hour, local.tm_min};
    }

    void pause_ms(unsigned milliseconds) override {
        timespec delay{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000};
        while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
        }
    }

    Done random_bytes(void* buffer, std::size_t count) override {
        auto* out = static_cast<uint8_t*>(buffer);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::getrandom(out + done, count - done, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                return failed();
            }
            done += static_cast<std::size_t>(n);
        }
        return {};
    }

    unsigned usable_processors() override {
        const unsigned machine = std::max(1u, std::thread::hardware_concurrency());
        // A set larger than cpu_set_t's 1,024 processors where the system has
        // more: it refuses (EINVAL) a set smaller than its own.
        for (int size = 1024; size <= (1 << 16); size *= 2) {
            cpu_set_t* set = CPU_ALLOC(size);
            if (set == nullptr) break;
            const std::size_t bytes = CPU_ALLOC_SIZE(size);
            const bool got = ::sched_getaffinity(0, bytes, set) == 0;
            const int error = errno;
            const int count = got ? CPU_COUNT_S(bytes, set) : 0;
            CPU_FREE(set);
            if (got) return count > 0 ? static_cast<unsigned>(count) : machine;
            if (error != EINVAL) break;
        }
        return machine;
    }

private:
    // A descriptor, or the reason the system gave for none.
    static Result<FileHandle> opened(int fd) {
        if (fd < 0) return failed();
        return FileHandle{fd};
    }

    static Answer<RenameResult> rename_failed() { return {RenameResult::failed, failed()}; }

    static Done sync_path(const std::string& path, int flags) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return failed();
        int result;
        while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
        }
        const int sync_error = result == 0 ? 0 : errno;
        if (::close(fd) != 0 && sync_error == 0) return failed();
        return sync_error == 0 ? Done() : Done(failed(sync_error));
    }

    // The archive is synced before the run reports success. Left to the
    // system, most of its bytes would still wait in memory then, and the
    // run would stand still while the disk takes them all; handed to the
    // disk as the run goes, they are mostly there by the end. The last
    // stretch is left out: local headers there are still rewritten, and on
    // file systems that keep pages stable during writeback such a rewrite
    // would wait for the disk.
    static constexpr uint64_t kWritebackStep = 2u << 20;
    static constexpr off_t kWritebackLag = 1 << 20;

    static void start_writeback(int fd) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        // Only a hint: where the system refuses, the final sync does it all.
        if (at > kWritebackLag) ::sync_file_range(fd, 0, at - kWritebackLag, SYNC_FILE_RANGE_WRITE);
    }

    SettingsFile settings_;
    static thread_local uint64_t written_since_writeback_;
};

thread_local uint64_t PosixPlatform::written_since_writeback_ = 0;

}  // namespace

bool same_entry_name(std::string_view a, std::string_view b) { return a == b; }

std::string program_path() {
    std::vector<char> path(4096);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return "tovik-backup";
    return std::string(path.data(), static_cast<std::size_t>(n));
}

Platform& native() {
    static PosixPlatform platform;
    return platform;
}

}  // namespace tovik::platform
