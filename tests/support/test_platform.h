// Test doubles for the platform layer: a temporary folder, a platform that
// forwards to the native one unless told to fail or to fix the clock, and a
// progress window that records what the run did.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "app/progress_window.h"

namespace tovik::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
void make_folder(const std::string& path);
bool exists(const std::string& path);
// Files below `folder` (recursive), sorted, relative to it.
std::vector<std::string> list_tree(const std::string& folder);

// What a test can change in the platform's answers; all unset, the native
// platform answers. Sources are opened and read on worker threads when a run
// adds files in parallel: hooks of those calls (open_fails, read_fails,
// file_info) must then be free of state of their own.
struct PlatformHooks {
    std::function<int64_t()> now;
    std::function<std::chrono::steady_clock::time_point()> steady_clock;
    std::function<platform::CalendarDate()> date;
    // Converts seconds since 1970 to the local time instead of the system.
    std::function<platform::LocalTime(int64_t seconds)> local_clock;
    // Called for each write; returns how many bytes to let through (count = all).
    std::function<uint32_t(uint32_t count)> write_limit;
    std::function<bool()> seek_fails;
    // Called for each seek of a file that is not an open source (the
    // archive) with the offset sought; true fails the seek.
    std::function<bool(uint64_t offset)> output_seek_fails;
    bool truncate_fails = false;
    std::function<bool(const std::string& path)> open_fails;
    std::function<bool(const std::string& folder)> list_fails;
    // Called for each read of a source with its path and the bytes read from
    // it before; true fails the read.
    std::function<bool(const std::string& path, uint64_t position)> read_fails;
    // Called for each read of a source; returns the result to report instead
    // (or -2 to read normally).
    std::function<int64_t(uint8_t* buffer, uint32_t count)> read_override;
    std::function<void(const std::string& folder, std::vector<platform::FolderEntry>& entries)> reorder_listing;
    // Adjusts what query_file reports (sizes, times, attributes).
    std::function<void(platform::FileInfo& info)> file_info;
    // Fills random_bytes' buffer instead of the system's source.
    std::function<void(uint8_t* buffer, std::size_t count)> random_source;
    bool close_fails = false;
    // Called for each rename with the new name; true fails it.
    std::function<bool(const std::string& to)> rename_fails;
    // Called for each sync (folders with a '/' added) and each removal; true fails it.
    std::function<bool(const std::string& path)> sync_fails;
    std::function<bool(const std::string& path)> remove_fails;
    // Called for each folder the run creates, and for each archive created,
    // with its path; true fails it.
    std::function<bool(const std::string& path)> create_folder_fails;
    std::function<bool(const std::string& path)> create_output_fails;
    bool make_private_fails = false;
    // What free_space reports for a folder instead of the system's answer.
    std::function<std::optional<uint64_t>(const std::string& folder)> free_bytes;
    // The kind of a failed write instead of the system's answer.
    std::optional<platform::WriteError> write_error;
    // Called for each write to the archive with the file position and the
    // count; true fails the write (nothing is written).
    std::function<bool(uint64_t position, uint32_t count)> write_fails;
    // Called for each read of an archive opened for checking, with the file
    // position and what was read (`count` bytes, -1 for a failed read); may
    // change the bytes or the count, as damage on the disk would.
    std::function<void(uint64_t position, uint8_t* bytes, int64_t& count)> check_read;
    // Writes of nothing but zeros leave holes (the file stays sparse).
    bool sparse_zero_writes = false;
    bool random_fails = false;
    // Called for each attempt to lock a folder; an answer other than held
    // is given instead of taking the lock.
    std::function<platform::LockResult(const std::string& folder)> lock_answer;
    // A failure's reason instead of the system's words.
    std::function<std::string()> error_text;
    // The reason of a failure that a hook above made, as the system would
    // give it.
    std::string injected_reason = "Input/output error";
    // What open_settings reports instead of opening the store.
    std::optional<platform::StoreState> store_state;
    // Called by the real settings writer (POSIX) with the settings file's
    // path once its temporary file is written; true fails the rename that
    // would put it in place.
    std::function<bool(const std::string& path)> settings_rename_fails;
    // Where the log of runs is kept instead of beside the settings.
    std::optional<std::string> run_log;
    // The home folder instead of the system's.
    std::optional<std::string> home;
    // Called for each append and each replacement of a small file with its
    // path; true fails it, and nothing is written.
    std::function<bool(const std::string& path)> small_write_fails;
    // Called with the path before each replacement of a small file is
    // written, and before each lock of a small file is waited for: a test
    // runs another process's part there.
    std::function<void(const std::string& path)> before_replace;
    std::function<void(const std::string& path)> before_file_lock;
    // How many processors usable_processors reports instead of the system.
    std::function<unsigned()> processors;
};

// The file position of an open file, and moving it forward without writing:
// each system's own (the POSIX fixtures; the Windows helpers).
uint64_t file_position(platform::FileHandle file);
bool skip_forward(platform::FileHandle file, uint32_t count);

// Forwards to the native platform; each hook, when set, replaces one call.
class TestPlatform : public platform::Platform, public PlatformHooks {
public:
    TestPlatform();
    ~TestPlatform() override;

    // Every hook back to unset; what was recorded stays.
    void reset() { static_cast<PlatformHooks&>(*this) = PlatformHooks{}; }

    unsigned pauses = 0;
    std::vector<std::string> removed;
    // The names that files were given by rename_no_replace.
    std::vector<std::string> renamed;
    // Every path synced, in order; folders with a '/' added.
    std::vector<std::string> synced;
    // Every archive name that creation was tried with, in order.
    std::vector<std::string> created;
    // Every archive opened to be checked, in order.
    std::vector<std::string> checked;
    // Every folder whose lock was taken, in order, and how often one was let go.
    std::vector<std::string> locked;
    unsigned unlocks = 0;

    platform::PathKind path_kind(const std::string& path) override;
    platform::Done create_folder(const std::string& path) override;
    platform::Done list_folder(const std::string& folder,
                               const std::function<void(const platform::FolderEntry&)>& visit) override;
    std::optional<platform::FolderId> folder_id(const std::string& path) override;
    platform::Done remove_file(const std::string& path) override;
    platform::Done sync_file(const std::string& path) override;
    platform::Done sync_folder(const std::string& path) override;
    platform::Done remove_folder(const std::string& path) override;
    std::optional<uint64_t> free_space(const std::string& path) override;
    uint64_t file_size(const std::string& path) override;
    platform::Answer<platform::RenameResult> rename_no_replace(const std::string& from, const std::string& to) override;
    platform::LockResult lock_folder(const std::string& folder, platform::FileHandle& lock) override;
    void unlock_folder(platform::FileHandle lock) override;
    std::string normalize_source_path(const std::string& path) override;
    bool names_are_utf8() override;
    platform::Result<platform::FileHandle> create_output_file(const std::string& path) override;
    bool name_exists(const std::string& path) override;
    // An open that open_fails refused was denied, as the system says it.
    platform::Result<platform::FileHandle> open_source_file(const std::string& path) override;
    platform::Done query_file(platform::FileHandle file, const std::string& path, platform::FileInfo& info) override;
    int64_t read_file(platform::FileHandle file, void* buffer, uint32_t count) override;
    platform::Answer<uint32_t> write_file(platform::FileHandle file, const void* bytes, uint32_t count) override;
    platform::Done seek_file(platform::FileHandle file, uint64_t offset) override;
    platform::Done truncate_file(platform::FileHandle file, uint64_t size) override;
    platform::Done close_file(platform::FileHandle file) override;
    platform::Result<platform::FileHandle> open_archive_for_check(const std::string& path) override;
    int64_t read_file_at(platform::FileHandle file, uint64_t offset, void* buffer, uint32_t count) override;
    platform::Result<platform::FileHandle> open_target_folder(const std::string& path, bool create) override;
    platform::Result<platform::FileHandle> open_folder_in(platform::FileHandle folder, const std::string& name,
                                                          bool create) override;
    void close_folder(platform::FileHandle folder) override;
    platform::NameKind name_kind_in(platform::FileHandle folder, const std::string& name,
                                    platform::FileInfo& info) override;
    platform::Result<platform::FileHandle> open_file_in(platform::FileHandle folder, const std::string& name) override;
    platform::Result<platform::FileHandle> create_file_in(platform::FileHandle folder,
                                                          const std::string& name) override;
    platform::Done finish_written_file(platform::FileHandle file, int64_t modified, uint32_t mode) override;
    platform::Answer<platform::RenameResult> rename_in(platform::FileHandle folder, const std::string& from,
                                                       const std::string& to, bool replace) override;
    platform::Done remove_in(platform::FileHandle folder, const std::string& name) override;
    platform::Done sync_written_files(platform::FileHandle folder) override;
    platform::Answer<platform::StoreState> open_settings() override;
    std::vector<platform::StoredSetting> stored_settings() override;
    platform::SettingStatus read_setting(const std::string& name, std::size_t capacity, std::string& value) override;
    platform::Done write_settings(const platform::SettingValues& values) override;
    std::string settings_location() override;
    bool settings_readable_by_others() override;
    platform::Done make_settings_private() override;
    std::string run_log_path() override;
    std::string home_folder() override;
    platform::Result<std::string> read_small_file(const std::string& path, std::size_t limit) override;
    platform::Done append_to_file(const std::string& path, std::string_view bytes) override;
    platform::Done replace_file(const std::string& path, std::string_view bytes) override;
    platform::Done lock_file(const std::string& path, platform::FileHandle& lock) override;
    void unlock_file(platform::FileHandle lock) override;
    int64_t now_seconds() override;
    std::chrono::steady_clock::time_point steady_now() override;
    platform::CalendarDate local_date() override;
    platform::LocalTime local_time(int64_t seconds) override;
    void pause_ms(unsigned milliseconds) override;
    platform::Done random_bytes(void* buffer, std::size_t count) override;
    unsigned usable_processors() override;

private:
    // The failure of a call that a hook failed.
    platform::Failure injected() const;
    // The native answer, its failure's reason the one error_text gives where it is set.
    platform::Failure passed(platform::Failure failure) const;
    platform::Done passed(platform::Done done) const;
    template <typename T>
    platform::Result<T> passed(platform::Result<T> result) const {
        if (result || !error_text) return result;
        return passed(result.failure());
    }
    template <typename T>
    platform::Answer<T> passed(platform::Answer<T> answer) const {
        if (answer.failure) answer.failure = passed(*answer.failure);
        return answer;
    }

    platform::Platform& native_;
    // The path of each open source and how much of it was read.
    std::mutex sources_mutex_;
    std::map<platform::FileHandle, std::pair<std::string, uint64_t>> sources_;
};

// A read_override that serves `size` zero bytes in place of a file's content;
// the program-image test's short reads still go to the real file.
std::function<int64_t(uint8_t* buffer, uint32_t count)> zeros(uint64_t size);

struct WindowCall {
    std::string what;  // "begin" (value: the files), "step", "waiting", "message", "summary", "finished"
    std::string text;
    int value = 0;
    bool operator==(const WindowCall&) const = default;
};

class RecordingWindow : public ProgressWindow {
public:
    std::vector<WindowCall> calls;
    std::function<void(const WindowCall&)> on_call;

    void show_message(const std::string& text) override { record({"message", text, 0}); }
    void show_summary(const RunSummary& summary) override {
        summaries.push_back(summary);
        record({"summary", summary_text(summary), 0});
    }
    std::vector<RunSummary> summaries;
    // The actions that messages offered, in order, and how the user answers
    // them; unset, OK is pressed. The message itself is recorded as any is.
    std::vector<std::string> offered;
    std::function<bool()> on_offer;
    bool offer_action(const std::string& text, const std::string& action) override {
        offered.push_back(action);
        record({"message", text, 0});
        return on_offer && on_offer();
    }
    void run_finished() override { record({"finished", "", 0}); }
    // Answers as the user of a settings window would; unset, there is none.
    std::function<SettingsAnswer()> on_ask;
    SettingsAnswer ask_for_settings(const std::string& message) override {
        record({"ask", message, 0});
        return on_ask ? on_ask() : SettingsAnswer::unavailable;
    }
    std::vector<std::string> messages() const;
    int steps() const;
    // Unset, the window is one without a bar (output to a pipe).
    bool bar = true;
    bool shows_bar() const override { return bar; }

private:
    void on_begin() override { record({"begin", "", static_cast<int>(snapshot().files_total)}); }
    void on_step() override { record({"step", "", 0}); }
    void on_waiting(const std::string& text) override { record({"waiting", text, 0}); }
    void record(const WindowCall& call) {
        calls.push_back(call);
        if (on_call) on_call(call);
    }
};

// Points the settings store at a folder of the test's own.
// Sets an environment variable for a scope, and puts back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

class ScopedSettings {
public:
    explicit ScopedSettings(const std::string& config_home) : home_("XDG_CONFIG_HOME", config_home) {}
    // Writes the settings file with these lines.
    void write(const std::string& content) const;
    std::string file() const;

private:
    ScopedEnvironment home_;
};

}  // namespace tovik::test
