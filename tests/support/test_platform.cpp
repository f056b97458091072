#include "tests/support/test_platform.h"

#include <algorithm>

#include "app/run_status.h"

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

platform::Failure TestPlatform::injected() const {
    return {error_text ? error_text() : injected_reason, write_error.value_or(platform::WriteError::other)};
}

platform::Failure TestPlatform::passed(platform::Failure failure) const {
    if (error_text) failure.text = error_text();
    return failure;
}

platform::Done TestPlatform::passed(platform::Done done) const {
    if (done || !error_text) return done;
    return passed(done.failure());
}

TestPlatform::TestPlatform() : native_(platform::native()) { platform::set_current(this); }
TestPlatform::~TestPlatform() { platform::set_current(nullptr); }

platform::PathKind TestPlatform::path_kind(const std::string& path) { return native_.path_kind(path); }
platform::Done TestPlatform::create_folder(const std::string& path) {
    if (create_folder_fails && create_folder_fails(path)) return injected();
    return passed(native_.create_folder(path));
}

platform::Done TestPlatform::list_folder(const std::string& folder,
                                         const std::function<void(const platform::FolderEntry&)>& visit) {
    if (list_fails && list_fails(folder)) return injected();
    if (!reorder_listing) return passed(native_.list_folder(folder, visit));
    std::vector<platform::FolderEntry> entries;
    if (const auto listed = native_.list_folder(folder, [&](const platform::FolderEntry& e) { entries.push_back(e); });
        !listed) {
        return passed(listed);
    }
    reorder_listing(folder, entries);
    for (const auto& e : entries) visit(e);
    return {};
}

std::optional<platform::FolderId> TestPlatform::folder_id(const std::string& path) { return native_.folder_id(path); }

platform::Done TestPlatform::remove_file(const std::string& path) {
    // The files that tell open windows of a run in progress (run_status.h)
    // are none of the removals that the tests of a run watch or fail.
    const std::string status_folder = run_status_folder(*this);
    if (!status_folder.empty() && path.rfind(status_folder, 0) == 0) return native_.remove_file(path);
    removed.push_back(path);
    if (remove_fails && remove_fails(path)) return injected();
    return passed(native_.remove_file(path));
}

platform::Done TestPlatform::sync_file(const std::string& path) {
    synced.push_back(path);
    if (sync_fails && sync_fails(path)) return injected();
    return passed(native_.sync_file(path));
}

platform::Done TestPlatform::sync_folder(const std::string& path) {
    synced.push_back(path + "/");
    if (sync_fails && sync_fails(path + "/")) return injected();
    return passed(native_.sync_folder(path));
}

platform::Done TestPlatform::remove_folder(const std::string& path) { return passed(native_.remove_folder(path)); }
std::optional<uint64_t> TestPlatform::free_space(const std::string& path) {
    return free_bytes ? free_bytes(path) : native_.free_space(path);
}
uint64_t TestPlatform::file_size(const std::string& path) { return native_.file_size(path); }

platform::Answer<platform::RenameResult> TestPlatform::rename_no_replace(const std::string& from,
                                                                         const std::string& to) {
    if (rename_fails && rename_fails(to)) return {platform::RenameResult::failed, injected()};
    const auto result = native_.rename_no_replace(from, to);
    if (result == platform::RenameResult::done) renamed.push_back(to);
    return passed(result);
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

std::string TestPlatform::normalize_source_path(const std::string& path) { return native_.normalize_source_path(path); }
bool TestPlatform::names_are_utf8() { return native_.names_are_utf8(); }

platform::Result<platform::FileHandle> TestPlatform::create_output_file(const std::string& path) {
    created.push_back(path);
    if (create_output_fails && create_output_fails(path)) return injected();
    return passed(native_.create_output_file(path));
}
bool TestPlatform::name_exists(const std::string& path) { return native_.name_exists(path); }

platform::Result<platform::FileHandle> TestPlatform::open_source_file(const std::string& path) {
    if (open_fails && open_fails(path)) return platform::Failure{"Permission denied"};
    const auto file = native_.open_source_file(path);
    if (file) {
        std::lock_guard lock(sources_mutex_);
        sources_[*file] = {path, 0};
    }
    return passed(file);
}

platform::Done TestPlatform::query_file(platform::FileHandle file, const std::string& path, platform::FileInfo& info) {
    if (const auto queried = native_.query_file(file, path, info); !queried) return passed(queried);
    if (file_info) file_info(info);
    return {};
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

platform::Result<platform::FileHandle> TestPlatform::open_target_folder(const std::string& path, bool create) {
    return passed(native_.open_target_folder(path, create));
}
platform::Result<platform::FileHandle> TestPlatform::open_folder_in(platform::FileHandle folder,
                                                                    const std::string& name, bool create) {
    return passed(native_.open_folder_in(folder, name, create));
}
void TestPlatform::close_folder(platform::FileHandle folder) { native_.close_folder(folder); }
platform::NameKind TestPlatform::name_kind_in(platform::FileHandle folder, const std::string& name,
                                              platform::FileInfo& info) {
    return native_.name_kind_in(folder, name, info);
}
platform::Result<platform::FileHandle> TestPlatform::open_file_in(platform::FileHandle folder,
                                                                  const std::string& name) {
    return passed(native_.open_file_in(folder, name));
}
platform::Result<platform::FileHandle> TestPlatform::create_file_in(platform::FileHandle folder,
                                                                    const std::string& name) {
    return passed(native_.create_file_in(folder, name));
}
platform::Done TestPlatform::finish_written_file(platform::FileHandle file, int64_t modified, uint32_t mode) {
    return passed(native_.finish_written_file(file, modified, mode));
}
platform::Answer<platform::RenameResult> TestPlatform::rename_in(platform::FileHandle folder, const std::string& from,
                                                                 const std::string& to, bool replace) {
    if (rename_fails && rename_fails(to)) return {platform::RenameResult::failed, injected()};
    return passed(native_.rename_in(folder, from, to, replace));
}
platform::Done TestPlatform::remove_in(platform::FileHandle folder, const std::string& name) {
    return passed(native_.remove_in(folder, name));
}

platform::Done TestPlatform::sync_written_files(platform::FileHandle folder) {
    synced.push_back("restored files");
    if (sync_fails && sync_fails("restored files")) return injected();
    return passed(native_.sync_written_files(folder));
}

platform::Answer<uint32_t> TestPlatform::write_file(platform::FileHandle file, const void* bytes, uint32_t count) {
    if (write_fails) {
        if (write_fails(file_position(file), count)) return {0, injected()};
    }
    const uint32_t allowed = write_limit ? std::min(write_limit(count), count) : count;
    if (sparse_zero_writes && allowed > 0) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        if (std::all_of(p, p + allowed, [](uint8_t b) { return b == 0; })) {
            // A hole instead of zeros: huge archives cost no disk.
            if (!skip_forward(file, allowed)) return {0, injected()};
            if (allowed < count) return {allowed, injected()};
            return {allowed};
        }
    }
    if (allowed == 0) return {0, injected()};
    platform::Answer<uint32_t> written = native_.write_file(file, bytes, allowed);
    if (written.failure) {
        if (write_error) written.failure->kind = *write_error;
        return passed(written);
    }
    // What the hook held back fails as the system would have refused it.
    if (allowed < count) written.failure = injected();
    return written;
}

platform::Done TestPlatform::seek_file(platform::FileHandle file, uint64_t offset) {
    if (seek_fails && seek_fails()) return injected();
    if (output_seek_fails) {
        bool is_source = false;
        {
            std::lock_guard lock(sources_mutex_);
            is_source = sources_.count(file) != 0;
        }
        if (!is_source && output_seek_fails(offset)) return injected();
    }
    return passed(native_.seek_file(file, offset));
}

platform::Done TestPlatform::truncate_file(platform::FileHandle file, uint64_t size) {
    if (truncate_fails) return injected();
    return passed(native_.truncate_file(file, size));
}

platform::Done TestPlatform::close_file(platform::FileHandle file) {
    {
        std::lock_guard lock(sources_mutex_);
        sources_.erase(file);
    }
    if (const auto closed = native_.close_file(file); !closed) return passed(closed);
    if (close_fails) return injected();
    return {};
}

platform::Result<platform::FileHandle> TestPlatform::open_archive_for_check(const std::string& path) {
    checked.push_back(path);
    return passed(native_.open_archive_for_check(path));
}

int64_t TestPlatform::read_file_at(platform::FileHandle file, uint64_t offset, void* buffer, uint32_t count) {
    int64_t n = native_.read_file_at(file, offset, buffer, count);
    if (check_read) check_read(offset, static_cast<uint8_t*>(buffer), n);
    return n;
}

platform::Answer<platform::StoreState> TestPlatform::open_settings() {
    if (store_state) {
        if (*store_state == platform::StoreState::unreadable) return {*store_state, injected()};
        return {*store_state};
    }
    return passed(native_.open_settings());
}
std::vector<platform::StoredSetting> TestPlatform::stored_settings() { return native_.stored_settings(); }
platform::SettingStatus TestPlatform::read_setting(const std::string& name, std::size_t capacity, std::string& value) {
    return native_.read_setting(name, capacity, value);
}
platform::Done TestPlatform::write_settings(const platform::SettingValues& values) {
#ifndef _WIN32
    // The hook reaches inside the real writer, so that what a failure leaves
    // behind is the writer's own doing.
    platform::settings_replace_fails = settings_rename_fails;
    const platform::Done written = native_.write_settings(values);
    platform::settings_replace_fails = nullptr;
    return passed(written);
#else
    return passed(native_.write_settings(values));
#endif
}
std::string TestPlatform::settings_location() { return native_.settings_location(); }
platform::Done TestPlatform::make_settings_private() {
    if (make_private_fails) return injected();
    return passed(native_.make_settings_private());
}
bool TestPlatform::settings_readable_by_others() { return native_.settings_readable_by_others(); }
std::string TestPlatform::home_folder() { return home ? *home : native_.home_folder(); }
std::string TestPlatform::run_log_path() { return run_log ? *run_log : native_.run_log_path(); }
platform::Result<std::string> TestPlatform::read_small_file(const std::string& path, std::size_t limit) {
    return passed(native_.read_small_file(path, limit));
}
platform::Done TestPlatform::append_to_file(const std::string& path, std::string_view bytes) {
    if (small_write_fails && small_write_fails(path)) return injected();
    return passed(native_.append_to_file(path, bytes));
}
platform::Done TestPlatform::replace_file(const std::string& path, std::string_view bytes) {
    if (before_replace) before_replace(path);
    if (small_write_fails && small_write_fails(path)) return injected();
    return passed(native_.replace_file(path, bytes));
}
platform::Done TestPlatform::lock_file(const std::string& path, platform::FileHandle& lock) {
    if (before_file_lock) before_file_lock(path);
    return passed(native_.lock_file(path, lock));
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
unsigned TestPlatform::usable_processors() { return processors ? processors() : native_.usable_processors(); }
platform::Done TestPlatform::random_bytes(void* buffer, std::size_t count) {
    if (random_fails) return injected();
    if (random_source) {
        random_source(static_cast<uint8_t*>(buffer), count);
        return {};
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
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [](const WindowCall& c) { return c.what == "step"; }));
}

}  // namespace tovik::test
