// The platform layer on Windows. Windows is spoken to in UTF-16 (the W
// functions), the logic above in UTF-8: the conversion happens in widen()
// and narrow() of wide.h, and nowhere else. Paths reach Windows in their long
// form, so that their length is limited only by Windows itself. Settings are
// the registry key "Software\<product name>" under HKEY_CURRENT_USER.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/system_words.h"
#include "platform/win32/wide.h"
#include "resources/product.h"

namespace tovik::platform {

namespace {

constexpr const wchar_t* kSettingsKey = L"Software\\" TOVIK_PRODUCT_NAME;
constexpr DWORD kCopiedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE;

HANDLE to_handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle from_handle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(handle);
}

uint64_t ticks(const FILETIME& time) { return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

// Whether the file's disk has sectors that kCheckReadAlignment is a
// multiple of; false when Windows cannot say.
bool sectors_fit_alignment(HANDLE file) {
    FILE_STORAGE_INFO storage{};
    if (::GetFileInformationByHandleEx(file, FileStorageInfo, &storage, sizeof storage) == 0) return false;
    for (const ULONG sector : {storage.LogicalBytesPerSector, storage.PhysicalBytesPerSectorForAtomicity,
                               storage.PhysicalBytesPerSectorForPerformance,
                               storage.FileSystemEffectivePhysicalBytesPerSectorForAtomicity}) {
        if (sector == 0 || sector > kCheckReadAlignment || kCheckReadAlignment % sector != 0) return false;
    }
    return true;
}

// Reads whole blocks at `offset` into aligned memory, as an unbuffered handle
// needs; a read that ends inside a block has met the end of the file.
int64_t read_aligned(FileHandle file, uint64_t offset, uint8_t* out, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD n = 0;
        if (::ReadFile(to_handle(file), out + done, count - done, &n, &at) == 0) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            return -1;
        }
        if (n == 0) break;
        done += n;
        if (n % kCheckReadAlignment != 0) break;
    }
    return done;
}

// Windows' words for the failure at hand.
Failure failed(DWORD error = ::GetLastError()) { return Failure{system_words(error)}; }

// A call that set the thread's error on failure, as an answer.
Done done_if(bool ok) { return ok ? Done() : Done(failed()); }

// A handle, or Windows' reason for none.
Result<FileHandle> opened(HANDLE file) {
    if (file == INVALID_HANDLE_VALUE) return failed();
    return from_handle(file);
}

const std::string& folder_path(FileHandle folder) { return *reinterpret_cast<const std::string*>(folder); }

// The folder and those above it that are missing.
void make_folders(const std::string& path) {
    if (::GetFileAttributesW(long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES) return;
    const auto separator = path.find_last_of("\\/");
    if (separator != std::string::npos && separator > 2) make_folders(path.substr(0, separator));
    ::CreateDirectoryW(long_path(path).c_str(), nullptr);
}

class Win32Platform final : public Platform {
public:
    ~Win32Platform() override { close_key(); }

    PathKind path_kind(const std::string& path) override {
        const DWORD attributes = ::GetFileAttributesW(long_path(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::missing;
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::folder : PathKind::file;
    }

    Done create_folder(const std::string& path) override {
        return done_if(::CreateDirectoryW(long_path(path).c_str(), nullptr) != 0);
    }

    Done list_folder(const std::string& folder, const std::function<void(const FolderEntry&)>& visit) override {
        WIN32_FIND_DATAW found;
        HANDLE search = ::FindFirstFileW(long_path(join_path(folder, "*")).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return failed();
        // The whole listing first, so that a deep walk holds no search handle per level.
        std::vector<FolderEntry> entries;
        do {
            const bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            FolderEntry entry{narrow(found.cFileName), is_folder ? EntryKind::folder : EntryKind::file};
            entry.is_link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (!is_folder) entry.size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
            entries.push_back(std::move(entry));
        } while (::FindNextFileW(search, &found) != 0);
        ::FindClose(search);
        for (const auto& entry : entries) visit(entry);
        return {};
    }

    std::optional<FolderId> folder_id(const std::string& path) override {
        // Backup semantics are what lets CreateFile open a folder (or a junction's target).
        HANDLE folder = ::CreateFileW(long_path(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (folder == INVALID_HANDLE_VALUE) return std::nullopt;
        BY_HANDLE_FILE_INFORMATION info;
        const bool known = ::GetFileInformationByHandle(folder, &info) != 0;
        ::CloseHandle(folder);
        if (!known) return std::nullopt;
        return FolderId{info.dwVolumeSerialNumber,
                        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    }

    Done remove_file(const std::string& path) override { return done_if(::DeleteFileW(long_path(path).c_str()) != 0); }

    uint64_t file_size(const std::string& path) override {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (::GetFileAttributesExW(long_path(path).c_str(), GetFileExInfoStandard, &data) == 0) return 0;
        return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }

    Done remove_folder(const std::string& path) override {
        return done_if(::RemoveDirectoryW(long_path(path).c_str()) != 0);
    }

    // What this user may write: a disk quota counts, as Windows reports it.
    std::optional<uint64_t> free_space(const std::string& path) override {
        std::wstring folder = long_path(path);
        // A share's root is named with a separator at its end.
        if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
        ULARGE_INTEGER available;
        if (::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr) == 0) return std::nullopt;
        return available.QuadPart;
    }

    // A file that nobody else may open while it is held, and that Windows
    // deletes once its handle closes, the process's end included: no lock
    // is left behind to hold off later runs, nor to keep the folder from
    // being removed once it is empty.
    LockResult lock_folder(const std::string& folder, FileHandle& lock) override {
        const std::wstring name = long_path(join_path(folder, kFolderLockName));
        // Twice at most: a lock file that another run was letting go may be
        // gone by the second time.
        for (int attempt = 0; attempt < 2; ++attempt) {
            HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                lock = from_handle(file);
                return LockResult::held;
            }
            const DWORD error = ::GetLastError();
            // Another run holds it open.
            if (error == ERROR_SHARING_VIOLATION) return LockResult::busy;
            if (error != ERROR_ACCESS_DENIED) return LockResult::unavailable;
            // Refused: a lock file that another run is letting go refuses
            // every open until it is gone, which takes a moment. What opens
            // for its attributes alone is no such file, and refuses for
            // good: a folder, a read-only file, one whose permissions deny
            // this user.
            HANDLE there = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (there != INVALID_HANDLE_VALUE) {
                ::CloseHandle(there);
                return LockResult::in_the_way;
            }
            const DWORD why = ::GetLastError();
            if (why == ERROR_ACCESS_DENIED) return LockResult::busy;
            if (why != ERROR_FILE_NOT_FOUND) return LockResult::unavailable;
        }
        // Nothing there, and yet no lock file may be made: the folder refuses.
        return LockResult::unavailable;
    }

    void unlock_folder(FileHandle lock) override { ::CloseHandle(to_handle(lock)); }

    Answer<RenameResult> rename_no_replace(const std::string& from, const std::string& to) override {
        // Without MOVEFILE_REPLACE_EXISTING, a taken name is refused.
        if (::MoveFileExW(long_path(from).c_str(), long_path(to).c_str(), 0) != 0) return {RenameResult::done};
        const DWORD error = ::GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return {RenameResult::taken};
        return {RenameResult::failed, failed(error)};
    }

    // Explorer passes absolute paths, but one typed in a console may be
    // relative (.\Docs), and every collected path, each entry's stored name
    // among them, is formed from this one. A trailing separator goes, as
    // shells complete folder names with one, except at a drive's root.
    std::string normalize_source_path(const std::string& path) override {
        if (path.empty()) return path;
        std::wstring full = full_path(widen(path));
        if (full.empty()) return path;
        while (full.size() > 3 && full.back() == L'\\') full.pop_back();
        return narrow(full);
    }

    // Names come from Windows in UTF-16 and go on as UTF-8.
    bool names_are_utf8() override { return true; }

    Result<FileHandle> create_output_file(const std::string& path) override {
        // Share mode 0: nobody else may open the archive while it is written.
        // CREATE_NEW: an earlier archive of the same name is never replaced.
        return opened(::CreateFileW(long_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    }

    bool name_exists(const std::string& path) override {
        return ::GetFileAttributesW(long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    Result<FileHandle> open_source_file(const std::string& path) override {
        // Others may read the file meanwhile, but nobody may change it under us.
        return opened(
            ::CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    }

    Done query_file(FileHandle file, const std::string&, FileInfo& info) override {
        BY_HANDLE_FILE_INFORMATION data;
        if (::GetFileInformationByHandle(to_handle(file), &data) == 0) return failed();
        info = FileInfo{};
        info.attributes = data.dwFileAttributes & kCopiedAttributes;
        info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        info.access_time = ticks(data.ftLastAccessTime);
        info.write_time = ticks(data.ftLastWriteTime);
        info.creation_time = ticks(data.ftCreationTime);
        return {};
    }

    int64_t read_file(FileHandle file, void* buffer, uint32_t count) override {
        auto* out = static_cast<uint8_t*>(buffer);
        uint32_t done = 0;
        while (done < count) {
            DWORD n = 0;
            if (::ReadFile(to_handle(file), out + done, count - done, &n, nullptr) == 0) return -1;
            if (n == 0) break;
            done += n;
        }
        return done;
    }

    Answer<uint32_t> write_file(FileHandle file, const void* bytes, uint32_t count) override {
        const auto* in = static_cast<const uint8_t*>(bytes);
        Answer<uint32_t> written;
        uint32_t& done = written.value;
        while (done < count) {
            DWORD n = 0;
            const BOOL wrote = ::WriteFile(to_handle(file), in + done, count - done, &n, nullptr);
            if (wrote == 0 || n == 0) {
                // A write of nothing that Windows calls no error is one all the same.
                const DWORD error = wrote == 0 ? ::GetLastError() : ERROR_WRITE_FAULT;
                written.failure = failed(error);
                written.failure->kind = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL
                                            ? WriteError::disk_full
                                        : error == ERROR_FILE_TOO_LARGE ? WriteError::file_too_large
                                                                        : WriteError::other;
                break;
            }
            done += n;
        }
        return written;
    }

    Done seek_file(FileHandle file, uint64_t offset) override {
        LARGE_INTEGER distance;
        distance.QuadPart = static_cast<LONGLONG>(offset);
        return done_if(::SetFilePointerEx(to_handle(file), distance, nullptr, FILE_BEGIN) != 0);
    }

    Done truncate_file(FileHandle file, uint64_t size) override {
        if (const Done sought = seek_file(file, size); !sought) return sought;
        return done_if(::SetEndOfFile(to_handle(file)) != 0);
    }

    Done close_file(FileHandle file) override { return done_if(::CloseHandle(to_handle(file)) != 0); }

    // FlushFileBuffers wants a handle that may write.
    Done sync_file(const std::string& path) override { return flush(path, FILE_FLAG_OPEN_REPARSE_POINT); }
    // NTFS journals a folder's names itself, and not every file system lets
    // a folder be flushed: asked where it can be, but never a failed run.
    Done sync_folder(const std::string& path) override {
        flush(path, FILE_FLAG_BACKUP_SEMANTICS);
        return {};
    }

    Result<FileHandle> open_archive_for_check(const std::string& path) override {
        const std::wstring name = long_path(path);
        // Unbuffered: Windows then reads from the disk, not from its cache.
        // Such a handle takes only whole sectors, at sector offsets, into
        // sector-aligned memory; read_file_at reads kCheckReadAlignment
        // blocks, which suits every disk whose sectors are no larger.
        HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            if (sectors_fit_alignment(file)) return from_handle(file);
            ::CloseHandle(file);
        }
        // Where the file system refuses, or its sectors are unknown or
        // larger, the cache serves: the bytes are still read back and checked.
        return opened(::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    }

    int64_t read_file_at(FileHandle file, uint64_t offset, void* buffer, uint32_t count) override {
        auto* out = static_cast<uint8_t*>(buffer);
        if (offset % kCheckReadAlignment == 0 && count % kCheckReadAlignment == 0 &&
            reinterpret_cast<uintptr_t>(out) % kCheckReadAlignment == 0) {
            return read_aligned(file, offset, out, count);
        }
        // Through aligned memory of the whole blocks around the range.
        const uint64_t start = offset - offset % kCheckReadAlignment;
        const uint64_t end = (offset + count + kCheckReadAlignment - 1) / kCheckReadAlignment * kCheckReadAlignment;
        const auto span = static_cast<uint32_t>(end - start);
        struct AlignedDelete {
            void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{kCheckReadAlignment}); }
        };
        const std::unique_ptr<uint8_t[], AlignedDelete> blocks(
            static_cast<uint8_t*>(::operator new[](span, std::align_val_t{kCheckReadAlignment})));
        const int64_t n = read_aligned(file, start, blocks.get(), span);
        if (n < 0) return -1;
        const uint64_t skip = offset - start;
        const uint64_t available = static_cast<uint64_t>(n) > skip ? std::min<uint64_t>(count, n - skip) : 0;
        std::memcpy(out, blocks.get() + skip, available);
        return static_cast<int64_t>(available);
    }

    // A folder's "handle" is its path: Windows opens by path, and each name
    // on the way is looked at for a reparse point (a link or a junction)
    // before it is used.
    Result<FileHandle> open_target_folder(const std::string& path, bool create) override {
        if (create) make_folders(path);
        const DWORD attributes = ::GetFileAttributesW(long_path(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return failed();
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failed(ERROR_DIRECTORY);
        return reinterpret_cast<FileHandle>(new std::string(path));
    }

    Result<FileHandle> open_folder_in(FileHandle folder, const std::string& name, bool create) override {
        const std::string path = join_path(folder_path(folder), name);
        DWORD attributes = ::GetFileAttributesW(long_path(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES && create) {
            if (::CreateDirectoryW(long_path(path).c_str(), nullptr) != 0 || ::GetLastError() == ERROR_ALREADY_EXISTS) {
                attributes = ::GetFileAttributesW(long_path(path).c_str());
            }
        }
        if (attributes == INVALID_FILE_ATTRIBUTES) return failed();
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return failed(ERROR_DIRECTORY);
        }
        return reinterpret_cast<FileHandle>(new std::string(path));
    }

    void close_folder(FileHandle folder) override { delete reinterpret_cast<std::string*>(folder); }

    NameKind name_kind_in(FileHandle folder, const std::string& name, FileInfo& info) override {
        info = FileInfo{};
        WIN32_FILE_ATTRIBUTE_DATA data{};
        const std::wstring path = long_path(join_path(folder_path(folder), name));
        if (::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) == 0) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return NameKind::missing;
            return NameKind::other;
        }
        info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        info.write_time = ticks(data.ftLastWriteTime);
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return NameKind::link;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return NameKind::folder;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return NameKind::other;
        return NameKind::file;
    }

    Result<FileHandle> open_file_in(FileHandle folder, const std::string& name) override {
        const std::wstring path = long_path(join_path(folder_path(folder), name));
        const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) return failed();
        BY_HANDLE_FILE_INFORMATION facts{};
        if (::GetFileInformationByHandle(file, &facts) == 0 ||
            (facts.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
            ::CloseHandle(file);
            return failed(ERROR_ACCESS_DENIED);
        }
        return from_handle(file);
    }

    Result<FileHandle> create_file_in(FileHandle folder, const std::string& name) override {
        const std::wstring path = long_path(join_path(folder_path(folder), name));
        return opened(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    }

    Done finish_written_file(FileHandle file, int64_t modified, uint32_t) override {
        const uint64_t at = static_cast<uint64_t>(modified * kFileTimeTicksPerSecond + kFileTimeTicksBefore1970);
        FILETIME time{static_cast<DWORD>(at), static_cast<DWORD>(at >> 32)};
        if (::SetFileTime(to_handle(file), nullptr, nullptr, &time) == 0) return failed();
        return done_if(::FlushFileBuffers(to_handle(file)) != 0);
    }

    Answer<RenameResult> rename_in(FileHandle folder, const std::string& from, const std::string& to,
                                   bool replace) override {
        const std::string& in = folder_path(folder);
        // MoveFileEx replaces the name itself, a link too, never what a link leads to.
        if (::MoveFileExW(long_path(join_path(in, from)).c_str(), long_path(join_path(in, to)).c_str(),
                          replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0) {
            return {RenameResult::done};
        }
        const DWORD error = ::GetLastError();
        if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) return {RenameResult::taken};
        return {RenameResult::failed, failed(error)};
    }

    // Each file was flushed as it was finished.
    Done sync_written_files(FileHandle) override { return {}; }

    Done remove_in(FileHandle folder, const std::string& name) override {
        return done_if(::DeleteFileW(long_path(join_path(folder_path(folder), name)).c_str()) != 0);
    }

    Answer<StoreState> open_settings() override {
        close_key();
        const LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key_);
        if (status == ERROR_SUCCESS) return {StoreState::opened};
        key_ = nullptr;
        if (status == ERROR_FILE_NOT_FOUND) return {StoreState::missing};
        return {StoreState::unreadable, failed(static_cast<DWORD>(status))};
    }

    std::vector<StoredSetting> stored_settings() override {
        std::vector<StoredSetting> names;
        if (key_ == nullptr) return names;
        // Value names hold at most 16,383 characters.
        std::vector<wchar_t> name(16384);
        for (DWORD index = 0;; ++index) {
            DWORD length = static_cast<DWORD>(name.size());
            const LSTATUS status = ::RegEnumValueW(key_, index, name.data(), &length, nullptr, nullptr, nullptr,
                                                   nullptr);
            if (status == ERROR_NO_MORE_ITEMS) break;
            if (status != ERROR_SUCCESS) continue;
            // The key's unnamed default value is nobody's setting.
            if (length > 0) names.push_back({narrow(std::wstring_view(name.data(), length)), 0});
        }
        return names;
    }

    // The capacity counts characters of the value, as Windows stores them.
    // The value is read whole, whatever its size, so that a NUL inside it is
    // seen however long it is.
    SettingStatus read_setting(const std::string& name, std::size_t capacity, std::string& value) override {
        if (key_ == nullptr) return SettingStatus::missing;
        const std::wstring wide_name = widen(name);
        std::vector<wchar_t> buffer;
        DWORD size = 0;
        LSTATUS status = ERROR_MORE_DATA;
        // A value that grows between the two queries is asked for again.
        for (int attempt = 0; attempt < 4 && status == ERROR_MORE_DATA; ++attempt) {
            size = 0;
            status = ::RegQueryValueExW(key_, wide_name.c_str(), nullptr, nullptr, nullptr, &size);
            if (status != ERROR_SUCCESS) break;
            buffer.assign(size / sizeof(wchar_t) + 1, L'\0');
            size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
            status = ::RegQueryValueExW(key_, wide_name.c_str(), nullptr, nullptr,
                                        reinterpret_cast<BYTE*>(buffer.data()), &size);
        }
        if (status != ERROR_SUCCESS) return SettingStatus::missing;
        // A string's terminator (or several, which some writers leave) is no
        // part of it; a NUL before other characters is.
        std::size_t length = std::min<std::size_t>(size / sizeof(wchar_t), buffer.size());
        while (length > 0 && buffer[length - 1] == L'\0') --length;
        const std::wstring_view text(buffer.data(), length);
        if (text.find(L'\0') != std::wstring_view::npos) return SettingStatus::holds_nul;
        if (length + 1 > capacity) return SettingStatus::too_large;
        value = narrow(text);
        return SettingStatus::ok;
    }

    std::string settings_location() override { return "HKEY_CURRENT_USER\\" + narrow(kSettingsKey); }

    // The user's own registry hive: other users cannot read it.
    bool settings_readable_by_others() override { return false; }
    // The user's own registry hive is private already.
    Done make_settings_private() override { return failed(ERROR_NOT_SUPPORTED); }

    // REG_SZ values under the key, which is created when missing. The
    // registry writes each value whole; a failure partway leaves the values
    // before it written, and says so.
    Done write_settings(const SettingValues& values) override {
        // The registry returns its reason rather than setting the thread's
        // error: the first one is given, for the message that names it.
        HKEY key = nullptr;
        LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                           nullptr);
        if (status != ERROR_SUCCESS) return failed(static_cast<DWORD>(status));
        for (const auto& [name, value] : values) {
            const std::wstring data = widen(value);
            status = ::RegSetValueExW(key, widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                      static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
            if (status != ERROR_SUCCESS) break;
        }
        const LSTATUS closed = ::RegCloseKey(key);
        if (status == ERROR_SUCCESS) status = closed;
        return status == ERROR_SUCCESS ? Done() : Done(failed(static_cast<DWORD>(status)));
    }

    // %LOCALAPPDATA%\<product name>\runs.log: the machine's own record,
    // which a roaming profile need not carry.
    std::string run_log_path() override {
        const DWORD needed = ::GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
        if (needed == 0) return {};
        std::wstring folder(needed, L'\0');
        const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", folder.data(), needed);
        if (length == 0 || length >= needed) return {};
        folder.resize(length);
        return join_path(join_path(narrow(folder), TOVIK_PRODUCT_NAME), "runs.log");
    }

    Result<std::string> read_small_file(const std::string& path, std::size_t limit) override {
        const HANDLE file = ::CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return failed();
        std::string content;
        char buffer[8192];
        for (;;) {
            DWORD n = 0;
            if (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) == 0 || content.size() + n > limit) {
                const Failure failure = failed(n == 0 ? ::GetLastError() : ERROR_FILE_TOO_LARGE);
                ::CloseHandle(file);
                return failure;
            }
            if (n == 0) break;
            content.append(buffer, n);
        }
        ::CloseHandle(file);
        return content;
    }

    // FILE_APPEND_DATA alone: each write lands whole at the end of the file.
    Done append_to_file(const std::string& path, std::string_view bytes) override {
        const std::string folder = path.substr(0, path.find_last_of(kSeparator));
        ::CreateDirectoryW(long_path(folder).c_str(), nullptr);
        const HANDLE file = ::CreateFileW(long_path(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return failed();
        DWORD written = 0;
        const bool ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
                        written == bytes.size();
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        return ok ? Done() : Done(failed(error));
    }

    Done replace_file(const std::string& path, std::string_view bytes) override {
        // The folder may not be there yet: no run has written its log.
        ::CreateDirectoryW(long_path(path.substr(0, path.find_last_of(kSeparator))).c_str(), nullptr);
        const std::string temporary = path + ".new";
        const HANDLE file = ::CreateFileW(long_path(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return failed();
        DWORD written = 0;
        bool ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
                  written == bytes.size();
        DWORD error = ok ? 0 : ::GetLastError();
        ok = ::CloseHandle(file) != 0 && ok;
        ok = ok && ::MoveFileExW(long_path(temporary).c_str(), long_path(path).c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        if (!ok) {
            if (error == 0) error = ::GetLastError();
            ::DeleteFileW(long_path(temporary).c_str());
            return failed(error);
        }
        return {};
    }

    // The lock file stays: deleting it on close would let a process that
    // opened it meanwhile lock a file that is gone while a third locks a new one.
    Done lock_file(const std::string& path, FileHandle& lock) override {
        ::CreateDirectoryW(long_path(path.substr(0, path.find_last_of(kSeparator))).c_str(), nullptr);
        const HANDLE file = ::CreateFileW(long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (file == INVALID_HANDLE_VALUE) return failed();
        // Without LOCKFILE_FAIL_IMMEDIATELY, the call waits for the lock.
        OVERLAPPED first_byte{};
        if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &first_byte) == 0) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(file);
            return failed(error);
        }
        lock = from_handle(file);
        return {};
    }

    // Let go before the handle is closed: a lock that only the close ends
    // may outlive it for a while.
    void unlock_file(FileHandle lock) override {
        OVERLAPPED first_byte{};
        ::UnlockFileEx(to_handle(lock), 0, 1, 0, &first_byte);
        ::CloseHandle(to_handle(lock));
    }

    int64_t now_seconds() override { return static_cast<int64_t>(std::time(nullptr)); }

    CalendarDate local_date() override {
        SYSTEMTIME local;
        ::GetLocalTime(&local);
        return {local.wYear, local.wMonth, local.wDay};
    }

    LocalTime local_time(int64_t seconds) override {
        const auto ticks = static_cast<uint64_t>(seconds * kFileTimeTicksPerSecond + kFileTimeTicksBefore1970);
        const FILETIME file_time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        SYSTEMTIME utc{};
        SYSTEMTIME local{};
        ::FileTimeToSystemTime(&file_time, &utc);
        // The active zone, with its summer time as it applies on that day.
        if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
        return {{local.wYear, local.wMonth, local.wDay}, local.wHour, local.wMinute};
    }

    void pause_ms(unsigned milliseconds) override { ::Sleep(milliseconds); }

    Done random_bytes(void* buffer, std::size_t count) override {
        const NTSTATUS status = ::BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(count),
                                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        return BCRYPT_SUCCESS(status) ? Done() : Done(failed(ERROR_GEN_FAILURE));
    }

    unsigned usable_processors() override {
        const unsigned machine = std::max(1u, std::thread::hardware_concurrency());
        DWORD_PTR process = 0, system = 0;
        if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) return machine;
        // The masks tell of one processor group only: a process that is
        // not held to fewer processors than its group may be one that
        // spans groups, which the count of the whole machine covers.
        if (process == system) return machine;
        const auto allowed = static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process)));
        return std::clamp(allowed, 1u, machine);
    }

private:
    static Done flush(const std::string& path, DWORD flags) {
        HANDLE handle = ::CreateFileW(long_path(path).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      flags, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return failed();
        if (::FlushFileBuffers(handle) == 0) {
            const Failure failure = failed();
            ::CloseHandle(handle);
            return failure;
        }
        return done_if(::CloseHandle(handle) != 0);
    }

    void close_key() {
        if (key_ != nullptr) ::RegCloseKey(key_);
        key_ = nullptr;
    }

    HKEY key_ = nullptr;
};

}  // namespace

std::string system_words(DWORD error) {
    wchar_t text[512];
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                          text, static_cast<DWORD>(std::size(text)), nullptr);
    if (length == 0) return "error " + std::to_string(error);
    std::string words = narrow(std::wstring(text, length));
    while (!words.empty() &&
           (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.')) {
        words.pop_back();
    }
    return words;
}

bool same_entry_name(std::string_view a, std::string_view b) {
    const std::wstring wide_a = widen(a);
    const std::wstring wide_b = widen(b);
    return ::CompareStringOrdinal(wide_a.c_str(), static_cast<int>(wide_a.size()), wide_b.c_str(),
                                  static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
}

std::string program_path() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.empty() ? std::string("tovik-backup.exe") : narrow(path);
}

Platform& native() {
    static Win32Platform platform;
    return platform;
}

}  // namespace tovik::platform
