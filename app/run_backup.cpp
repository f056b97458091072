#include "app/run_backup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <optional>
#include <vector>

#include "app/collect_files.h"
#include "app/settings.h"
#include "platform/platform.h"
#include "zip/archive.h"

namespace tovik {

namespace {

using platform::PathKind;

constexpr std::size_t kMessageCapacity = 1024;
constexpr unsigned kFinishPauseMs = 200;
// Archive names taken by earlier runs are passed over by counting the time
// up by one second, as often as this.
constexpr int kArchiveNameAttempts = 100;
// The report names this many of the files and folders left out.
constexpr std::size_t kReportedPaths = 10;

constexpr const char* kMessageCannotCreateFolder = "Can not create folder!";
constexpr const char* kMessageCannotCreateArchive = "Can not create backup file!";
constexpr const char* kMessagePathTooLong = "The path is too long!";
constexpr const char* kReasonFolderUnreadable = "the folder could not be read";

struct LeftOut {
    std::string path;
    std::string reason;
};

std::string result_text(ResultCode code) {
    char text[kMessageCapacity];
    archive_result_text(code, text);
    return text;
}

// Failures of one source file (it cannot be opened or read, it changed while
// read, its name cannot be stored): the writer has given the entry's place
// back, so the archive is whole and the walk can go on without that file.
// Every other failure is the archive's own and ends the run.
bool is_source_failure(ResultCode code) {
    return code == RESULT_OPEN_FAILED || code == RESULT_READ_FAILED || code == RESULT_MIND_CHANGED ||
           code == RESULT_SIZE_MISMATCH || code == RESULT_BAD_ARGUMENTS;
}

// As many threads as the machine runs at once; TOVIK_THREADS=1 makes the run
// add every file on its own thread, as a reference for the parallel run.
unsigned backup_threads() {
    if (const char* forced = std::getenv("TOVIK_THREADS"); forced != nullptr && forced[0] != '\0') {
        const long n = std::strtol(forced, nullptr, 10);
        if (n >= 1) return static_cast<unsigned>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string count_of(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One message for everything that is not in the archive.
std::string left_out_report(const std::vector<LeftOut>& folders, const std::vector<LeftOut>& files) {
    std::string text;
    if (!files.empty()) text = count_of(files.size(), "file", "files");
    if (!files.empty() && !folders.empty()) text += " and ";
    if (!folders.empty()) text += count_of(folders.size(), "folder", "folders");
    text += " could not be backed up:\n";
    std::size_t shown = 0;
    for (const auto* list : {&folders, &files}) {
        for (const LeftOut& item : *list) {
            if (shown == kReportedPaths) break;
            text += item.path + ": " + item.reason + "\n";
            ++shown;
        }
    }
    const std::size_t total = folders.size() + files.size();
    if (shown < total) text += "and " + std::to_string(total - shown) + " more.\n";
    text += "The archive holds everything else.";
    return text;
}

std::string format_archive_path(const std::string& folder, const std::string& base, const platform::CalendarDate& date,
                                int64_t now) {
    // "%s\%s\%s_%04i%02i%02i_%X.zip", with this system's separator.
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "_%04i%02i%02i_%X.zip", date.year, date.month, date.day,
                  static_cast<unsigned>(static_cast<uint32_t>(now)));
    return folder + platform::kSeparator + base + platform::kSeparator + base + stamp;
}

class BackupRun {
public:
    BackupRun(platform::Platform& os, ProgressWindow& window) : os_(os), window_(window) {}

    // Everything up to Finish.
    RunOutcome back_up(const std::string& argument);
    // Deletes an aborted archive: only ever a file that this run created.
    void finish(RunOutcome outcome) {
        if (outcome == RunOutcome::aborted && created_archive_) os_.remove_file(*created_archive_);
        // Once, at the end, so that it neither holds up the backup nor hides among its messages.
        if (outcome != RunOutcome::aborted && !settings_warning_.empty()) window_.show_message(settings_warning_);
    }

private:
    RunOutcome fail(const std::string& message) {
        window_.show_message(message);
        return RunOutcome::failed;
    }
    // Settings, or the outcome that ends the run before anything is created.
    std::optional<RunOutcome> read_settings(BackupSettings& settings);
    ArchiveHandle* create_archive(const BackupSettings& settings, const std::string& base);
    RunOutcome add_files(ArchiveHandle* archive, const FileList& files);

    platform::Platform& os_;
    ProgressWindow& window_;
    std::optional<std::string> created_archive_;
    std::string settings_warning_;
    std::vector<LeftOut> left_out_folders_;
    std::vector<LeftOut> left_out_files_;
};

std::optional<RunOutcome> BackupRun::read_settings(BackupSettings& settings) {
    LoadedSettings loaded = load_settings(os_);
    if (loaded.state == SettingsState::no_folder) {
        // The backup the user asked for goes on with what was just saved.
        switch (window_.ask_for_settings(loaded.message)) {
            case SettingsAnswer::cancelled: return RunOutcome::failed;
            case SettingsAnswer::saved: loaded = load_settings(os_); break;
            case SettingsAnswer::unavailable: break;
        }
    }
    if (loaded.state != SettingsState::ready) return fail(loaded.message);
    settings = std::move(loaded.values);
    settings_warning_ = std::move(loaded.warning);
    return std::nullopt;
}

ArchiveHandle* BackupRun::create_archive(const BackupSettings& settings, const std::string& base) {
    const int64_t now = os_.now_seconds();
    const platform::CalendarDate date = os_.local_date();
    // A name that an earlier archive already has (two runs in one second, or
    // two folders of one name) is never replaced: the next second's name is
    // tried instead, so that both are kept and the names still sort by time.
    for (int attempt = 0; attempt < kArchiveNameAttempts; ++attempt) {
        const std::string path = format_archive_path(settings.folder, base, date, now + attempt);
        if (platform::path_too_long(path)) {
            window_.show_message(kMessagePathTooLong);
            return nullptr;
        }
        if (ArchiveHandle* archive = archive_create(path.c_str(), settings.password.c_str(), settings.encryption)) {
            created_archive_ = path;
            return archive;
        }
        if (!os_.name_exists(path)) break;
    }
    window_.show_message(kMessageCannotCreateArchive);
    return nullptr;
}

RunOutcome BackupRun::add_files(ArchiveHandle* archive, const FileList& files) {
    archive_watch_abort(archive, &window_.abort_flag());
    // Paths that begin with a full stop are passed over without a step.
    FileList paths;
    paths.reserve(files.size());
    for (const std::string& path : files) {
        if (!path.starts_with('.')) paths.push_back(path);
    }
    bool failed = false;
    archive_add_files(archive, paths, backup_threads(), [&](std::size_t index, ResultCode result) {
        if (window_.abort_requested()) return false;
        if (result != RESULT_OK) {
            if (!is_source_failure(result)) {
                window_.show_message(result_text(result));
                failed = true;
                return false;
            }
            left_out_files_.push_back({paths[index], result_text(result)});
        }
        window_.step();
        return true;
    });
    if (window_.abort_requested()) return RunOutcome::aborted;
    return failed ? RunOutcome::failed : RunOutcome::complete;
}

RunOutcome BackupRun::back_up(const std::string& argument) {
    const std::string source = os_.normalize_source_path(argument);

    BackupSettings settings;
    if (const auto ended = read_settings(settings)) return *ended;
    if (platform::path_too_long(source)) return fail(kMessagePathTooLong);
    const PathKind kind = os_.path_kind(source);
    if (kind == PathKind::missing) return RunOutcome::failed;

    const auto last = source.find_last_of(platform::kSeparator);
    const std::string base = last == std::string::npos ? source : source.substr(last + 1);
    std::string source_folder = source;
    if (kind == PathKind::file && last != std::string::npos) {
        // A file stands for its whole folder; a file at the root for the root.
        source_folder = last == 0 ? std::string(1, platform::kSeparator) : source.substr(0, last);
    }

    Collection collection;
    const CollectRules rules{settings.exclude, settings.include, os_.folder_id(settings.folder),
                             [this] { return window_.abort_requested(); }, folder_names(settings.exclude_folders)};
    collect_files(source_folder, rules, collection);
    if (window_.abort_requested()) return RunOutcome::aborted;
    for (const std::string& folder : collection.unlisted_folders) {
        left_out_folders_.push_back({folder, kReasonFolderUnreadable});
    }
    const FileList& files = collection.files;
    window_.set_range(static_cast<uint16_t>(files.size() % 65536));
    window_.set_step(1);
    if (files.empty()) {
        if (left_out_folders_.empty()) return RunOutcome::nothing_to_do;
        window_.show_message(left_out_report(left_out_folders_, {}));
        return RunOutcome::incomplete;
    }

    const std::string archive_folder = settings.folder + platform::kSeparator + base;
    if (platform::path_too_long(archive_folder)) return fail(kMessagePathTooLong);
    if (os_.path_kind(archive_folder) == PathKind::missing && !os_.create_folder(archive_folder)) {
        return fail(kMessageCannotCreateFolder);
    }
    ArchiveHandle* archive = create_archive(settings, base);
    if (archive == nullptr) return RunOutcome::failed;

    RunOutcome outcome = add_files(archive, files);
    if (const ResultCode closed = archive_close(archive); closed != RESULT_OK && outcome != RunOutcome::aborted) {
        // What is left under the archive's name is no archive: it goes.
        window_.show_message(result_text(closed));
        os_.remove_file(*created_archive_);
        return RunOutcome::failed;
    }
    if (outcome == RunOutcome::complete && !(left_out_folders_.empty() && left_out_files_.empty())) {
        window_.show_message(left_out_report(left_out_folders_, left_out_files_));
        outcome = RunOutcome::incomplete;
    }
    return outcome;
}

}  // namespace

int exit_status(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::complete:
        case RunOutcome::nothing_to_do: return 0;
        case RunOutcome::aborted: return 130;
        case RunOutcome::incomplete:
        case RunOutcome::failed: break;
    }
    return 1;
}

RunOutcome run_backup(const std::string& source_path, ProgressWindow& window) {
    BackupRun run(platform::current(), window);
    RunOutcome outcome = run.back_up(source_path);
    // An abort that came late still deletes the archive, as the user asked.
    if (window.abort_requested()) outcome = RunOutcome::aborted;
    run.finish(outcome);
    platform::current().pause_ms(kFinishPauseMs);
    window.run_finished();
    return outcome;
}

}  // namespace tovik
