#include "tests/support/test_platform.h"

#include <algorithm>

#ifndef _WIN32
#include "platform/posix/settings_file.h"
#endif

namespace tovik::test {

std::function<int64_t(uint8_t*, uint32_t)> zeros(uint64_t size) {
    return [left = size](uint8_t* buffer, uint32_t count) mutable -> int64_t {
        if (count <= 64) return -2;  // the program-image test (64 bytes at most) reads the real file
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, left));
        std::fill(buffer, buffer + n, 0);
        left -= n;
        return n;
    };
}

namespace {
// Per thread, as the system's own error is: whether the latest failure on
// this thread was one that a hook made, and sources open on workers.
thread_local bool failure_injected_here = false;
thread_local bool open_refused_here = false;
}  // namespace

// A hook fails the call: its reason is the injected one.
bool TestPlatform::inject_failure() {
    failure_injected_here = true;
    return false;
}

// The native platform's answer; a failure there gives the native reason.
bool TestPlatform::native_result(bool ok) {
    if (!ok) failure_injected_here = false;
    return ok;
}

TestPlatform::TestPlatform() : native_(platform::native()) { platform::set_current(this); }
TestPlatform::~TestPlatform() { platform::set_current(nullptr); }

platform::PathKind TestPlatform::path_kind(const std::string& path) { return native_.path_kind(path); }
bool TestPlatform::create_folder(const std::string& path) {
    if (create_folder_fails && create_folder_fails(path)) return inject_failure();
    return native_result(native_.create_folder(path));
}

bool TestPlatform::list_folder(const std::string& folder,
                               const std::function<void(const platform::FolderEntry&)>& visit) {
    if (list_fails && list_fails(folder)) return inject_failure();
    if (!reorder_listing) return native_.list_folder(folder, visit);
    std::vector<platform::FolderEntry> entries;
    if (!native_.list_folder(folder, [&](const platform::FolderEntry& e) { entries.push_back(e); })) return false;
    reorder_listing(folder, entries);
    for (const auto& e : entries) visit(e);
    return true;
}

std::optional<platform::FolderId> TestPlatform::folder_id(const std::string& path) { return native_.folder_id(path); }

bool TestPlatform::remove_file(const std::string& path) {
    removed.push_back(path);
    if (remove_fails && remove_fails(path)) return inject_failure();
    return native_result(native_.remove_file(path));
}

platform::WriteError TestPlatform::last_write_error() {
    return write_error ? *write_error : native_.last_write_error();
}

bool TestPlatform::sync_file(const std::string& path) {
    synced.push_back(path);
    if (sync_fails && sync_fails(path)) return inject_failure();
    return native_result(native_.sync_file(path));
}

bool TestPlatform::sync_folder(const std::string& path) {
    synced.push_back(path + "/");
    if (sync_fails && sync_fails(path + "/")) return inject_failure();
    return native_result(native_.sync_folder(path));
}

bool TestPlatform::remove_folder(const std::string& path) { return native_result(native_.remove_folder(path)); }
std::optional<uint64_t> TestPlatform::free_space(const std::string& path) {
    return free_bytes ? free_bytes(path) : native_.free_space(path);
}
uint64_t TestPlatform::file_size(const std::string& path) { return native_.file_size(path); }

platform::RenameResult TestPlatform::rename_no_replace(const std::string& from, const std::string& to) {
    if (rename_fails && rename_fails(to)) {
        inject_failure();
        return platform::RenameResult::failed;
    }
    const platform::RenameResult result = native_.rename_no_replace(from, to);
    native_result(result != platform::RenameResult::failed);
    if (result == platform::RenameResult::done) renamed.push_back(to);
    return result;
}

platform::LockResult TestPlatform::lock_folder(const std::string& folder, platform::FileHandle& lock) {
    if (lock_answer) {
        if (const auto answer = lock_answer(folder); answer != platform::LockResult::held) return answer;
    }
    const platform::LockResult result = native_.lock_folder(folder, lock);
    if (result == platform::LockResult::held) locked.push_back(folder);
    return result;
}

void TestPlatform::unlock_folder(platform::FileHandle lock) {
    unlocks += 1;
    native_.unlock_folder(lock);
}

std::string TestPlatform::last_error_text() {
    if (error_text) return error_text();
    return failure_injected_here ? injected_reason : native_.last_error_text();
}

std::string TestPlatform::normalize_source_path(const std::string& path) { return native_.normalize_source_path(path); }
bool TestPlatform::names_are_utf8() { return native_.names_are_utf8(); }

platform::FileHandle TestPlatform::create_output_file(const std::string& path) {
    created.push_back(path);
    if (create_output_fails && create_output_fails(path)) {
        inject_failure();
        return platform::kNoFile;
    }
    const platform::FileHandle file = native_.create_output_file(path);
    native_result(file != platform::kNoFile);
    return file;
}
bool TestPlatform::name_exists(const std::string& path) { return native_.name_exists(path); }

std::string TestPlatform::last_open_error() {
    return open_refused_here ? std::string("Permission denied") : native_.last_open_error();
}

platform::FileHandle TestPlatform::open_source_file(const std::string& path) {
    open_refused_here = open_fails && open_fails(path);
    if (open_refused_here) return platform::kNoFile;
    const platform::FileHandle file = native_.open_source_file(path);
    if (file != platform::kNoFile) {
        std::lock_guard lock(sources_mutex_);
        sources_[file] = {path, 0};
    }
    return file;
}

bool TestPlatform::query_file(platform::FileHandle file, const std::string& path, platform::FileInfo& info) {
    if (!native_.query_file(file, path, info)) return false;
    if (file_info) file_info(info);
    return true;
}

int64_t TestPlatform::read_file(platform::FileHandle file, void* buffer, uint32_t count) {
    std::pair<std::string, uint64_t> source;
    {
        std::lock_guard lock(sources_mutex_);
        if (const auto found = sources_.find(file); found != sources_.end()) source = found->second;
    }
    if (read_fails && read_fails(source.first, source.second)) return -1;
    int64_t n = -2;
    if (read_override) n = read_override(static_cast<uint8_t*>(buffer), count);
    if (n == -2) n = native_.read_file(file, buffer, count);
    if (n > 0) {
        std::lock_guard lock(sources_mutex_);
        if (const auto found = sources_.find(file); found != sources_.end()) found->second.second += n;
    }
    return n;
}

platform::FileHandle TestPlatform::open_target_folder(const std::string& path, bool create) {
    return native_.open_target_folder(path, create);
}
platform::FileHandle TestPlatform::open_folder_in(platform::FileHandle folder, const std::string& name, bool create) {
    return native_.open_folder_in(folder, name, create);
}
void TestPlatform::close_folder(platform::FileHandle folder) { native_.close_folder(folder); }
platform::NameKind TestPlatform::name_kind_in(platform::FileHandle folder, const std::string& name,
                                              platform::FileInfo& info) {
    return native_.name_kind_in(folder, name, info);
}
platform::FileHandle TestPlatform::open_file_in(platform::FileHandle folder, const std::string& name) {
    return native_.open_file_in(folder, name);
}
platform::FileHandle TestPlatform::create_file_in(platform::FileHandle folder, const std::string& name) {
    return native_.create_file_in(folder, name);
}
bool TestPlatform::finish_written_file(platform::FileHandle file, int64_t modified, uint32_t mode) {
    return native_result(native_.finish_written_file(file, modified, mode));
}
platform::RenameResult TestPlatform::rename_in(platform::FileHandle folder, const std::string& from,
                                               const std::string& to, bool replace) {
    if (rename_fails && rename_fails(to)) {
        inject_failure();
        return platform::RenameResult::failed;
    }
    return native_.rename_in(folder, from, to, replace);
}
bool TestPlatform::remove_in(platform::FileHandle folder, const std::string& name) {
    return native_result(native_.remove_in(folder, name));
}

bool TestPlatform::sync_written_files(platform::FileHandle folder) {
    synced.push_back("restored files");
    if (sync_fails && sync_fails("restored files")) return inject_failure();
    return native_result(native_.sync_written_files(folder));
}

uint32_t TestPlatform::write_file(platform::FileHandle file, const void* bytes, uint32_t count) {
    if (write_fails) {
        if (write_fails(file_position(file), count)) return inject_failure(), 0;
    }
    const uint32_t allowed = write_limit ? std::min(write_limit(count), count) : count;
    if (sparse_zero_writes && allowed > 0) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        if (std::all_of(p, p + allowed, [](uint8_t b) { return b == 0; })) {
            // A hole instead of zeros: huge archives cost no disk.
            return skip_forward(file, allowed) ? allowed : 0;
        }
    }
    if (allowed == 0) return inject_failure(), 0;
    const uint32_t written = native_.write_file(file, bytes, allowed);
    native_result(written == allowed);
    return written;
}

bool TestPlatform::seek_file(platform::FileHandle file, uint64_t offset) {
    if (seek_fails && seek_fails()) return inject_failure();
    if (output_seek_fails) {
        bool is_source = false;
        {
            std::lock_guard lock(sources_mutex_);
            is_source = sources_.count(file) != 0;
        }
        if (!is_source && output_seek_fails(offset)) return inject_failure();
    }
    return native_result(native_.seek_file(file, offset));
}

bool TestPlatform::truncate_file(platform::FileHandle file, uint64_t size) {
    if (truncate_fails) return inject_failure();
    return native_result(native_.truncate_file(file, size));
}

bool TestPlatform::close_file(platform::FileHandle file) {
    {
        std::lock_guard lock(sources_mutex_);
        sources_.erase(file);
    }
    const bool closed = native_result(native_.close_file(file));
    return closed && (!close_fails || inject_failure());
}

platform::FileHandle TestPlatform::open_archive_for_check(const std::string& path) {
    checked.push_back(path);
    return native_.open_archive_for_check(path);
}

int64_t TestPlatform::read_file_at(platform::FileHandle file, uint64_t offset, void* buffer, uint32_t count) {
    int64_t n = native_.read_file_at(file, offset, buffer, count);
    if (check_read) check_read(offset, static_cast<uint8_t*>(buffer), n);
    return n;
}

platform::StoreState TestPlatform::open_settings() {
    if (store_state) {
        if (*store_state == platform::StoreState::unreadable) inject_failure();
        return *store_state;
    }
    const platform::StoreState state = native_.open_settings();
    native_result(state != platform::StoreState::unreadable);
    return state;
}
std::vector<platform::StoredSetting> TestPlatform::stored_settings() { return native_.stored_settings(); }
platform::SettingStatus TestPlatform::read_setting(const std::string& name, std::size_t capacity, std::string& value) {
    return native_.read_setting(name, capacity, value);
}
bool TestPlatform::write_settings(const platform::SettingValues& values) {
#ifndef _WIN32
    // The hook reaches inside the real writer, so that what a failure leaves
    // behind is the writer's own doing.
    platform::settings_replace_fails = settings_rename_fails;
    const bool written = native_.write_settings(values);
    platform::settings_replace_fails = nullptr;
    return native_result(written);
#else
    return native_result(native_.write_settings(values));
#endif
}
std::string TestPlatform::settings_location() { return native_.settings_location(); }
bool TestPlatform::make_settings_private() {
    if (make_private_fails) return inject_failure();
    return native_result(native_.make_settings_private());
}
bool TestPlatform::settings_readable_by_others() { return native_.settings_readable_by_others(); }
std::string TestPlatform::run_log_path() { return run_log ? *run_log : native_.run_log_path(); }
std::optional<std::string> TestPlatform::read_small_file(const std::string& path, std::size_t limit) {
    auto content = native_.read_small_file(path, limit);
    native_result(content.has_value());
    return content;
}
bool TestPlatform::append_to_file(const std::string& path, std::string_view bytes) {
    if (small_write_fails && small_write_fails(path)) return inject_failure();
    return native_result(native_.append_to_file(path, bytes));
}
bool TestPlatform::replace_file(const std::string& path, std::string_view bytes) {
    if (before_replace) before_replace(path);
    if (small_write_fails && small_write_fails(path)) return inject_failure();
    return native_result(native_.replace_file(path, bytes));
}
bool TestPlatform::lock_file(const std::string& path, platform::FileHandle& lock) {
    if (before_file_lock) before_file_lock(path);
    return native_result(native_.lock_file(path, lock));
}
void TestPlatform::unlock_file(platform::FileHandle lock) { native_.unlock_file(lock); }
std::chrono::steady_clock::time_point TestPlatform::steady_now() {
    return steady_clock ? steady_clock() : native_.steady_now();
}

int64_t TestPlatform::now_seconds() { return now ? now() : native_.now_seconds(); }
platform::CalendarDate TestPlatform::local_date() { return date ? date() : native_.local_date(); }
platform::LocalTime TestPlatform::local_time(int64_t seconds) {
    return local_clock ? local_clock(seconds) : native_.local_time(seconds);
}
void TestPlatform::pause_ms(unsigned) { ++pauses; }
bool TestPlatform::random_bytes(void* buffer, std::size_t count) {
    if (random_fails) return false;
    if (random_source) {
        random_source(static_cast<uint8_t*>(buffer), count);
        return true;
    }
    return native_.random_bytes(buffer, count);
}

std::vector<std::string> RecordingWindow::messages() const {
    std::vector<std::string> texts;
    for (const auto& c : calls) {
        if (c.what == "message") texts.push_back(c.text);
    }
    return texts;
}

int RecordingWindow::steps() const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const WindowCall& c) { return c.what == "step"; }));
}

}  // namespace tovik::test
