#include "app/run_backup.h"
#include "app/run_backup_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <thread>
#include <optional>
#include <vector>

#include "app/collect_files.h"
#include "platform/platform.h"
#include "zip/archive.h"

namespace tovik {

namespace {

using platform::PathKind;
using platform::SettingStatus;

constexpr std::size_t kFolderCapacity = 259;
constexpr std::size_t kPasswordCapacity = 128;
// 7-Zip, the reader most users open AES archives with, takes no longer AES
// password (in bytes): with 100 or more it reports a wrong password.
constexpr std::size_t kAesPasswordLimit = 99;
constexpr std::size_t kExcludeCapacity = 255;
constexpr std::size_t kIncludeCapacity = 255;
constexpr std::size_t kEncryptionCapacity = 16;
constexpr std::size_t kMessageCapacity = 1024;
constexpr unsigned kFinishPauseMs = 200;
// Archive names taken by earlier runs are passed over by counting the time
// up by one second, as often as this.
constexpr int kArchiveNameAttempts = 100;
// The report names this many of the files and folders left out.
constexpr std::size_t kReportedPaths = 10;

constexpr const char* kMessageSetFolder = "Please set the backup folder!";
constexpr const char* kMessageCannotCreateFolder = "Can not create folder!";
constexpr const char* kMessageCannotCreateArchive = "Can not create backup file!";
constexpr const char* kMessagePasswordTooLong = "The password is too long! Use at most 127 characters.";
constexpr const char* kMessageAesPasswordTooLong = "The password is too long for AES-256! Use at most 99 characters.";
constexpr const char* kMessagePathTooLong = "The path is too long!";
constexpr const char* kMessageUnknownEncryption = "Unknown encryption! Set Encryption to ZipCrypto or AES-256.";
constexpr const char* kReasonFolderUnreadable = "the folder could not be read";
constexpr const char* kReasonChangedWhileRead = "changed while it was read";

struct BackupSettings {
    std::string folder;
    std::string password;
    std::string exclude;
    std::string include;
    Encryption encryption = Encryption::zip_crypto;
};

// The Encryption setting: empty (or none) keeps traditional encryption, which
// every reader opens. Nothing else is guessed: a misspelt choice must not
// quietly give weaker protection than the user asked for.
std::optional<Encryption> parse_encryption(const std::string& value) {
    if (value.empty() || platform::equal_ignoring_case(value, "ZipCrypto")) return Encryption::zip_crypto;
    if (platform::equal_ignoring_case(value, "AES-256")) return Encryption::aes256;
    return std::nullopt;
}

struct LeftOut {
    std::string path;
    std::string reason;
};

std::string result_text(ResultCode code) {
    char text[kMessageCapacity];
    archive_result_text(code, text);
    return text;
}

// Why a file is not in the archive: the code's text, except where that text
// would blame the writer for what happened to the file.
std::string left_out_reason(ResultCode code) {
    return code == RESULT_SIZE_MISMATCH ? kReasonChangedWhileRead : result_text(code);
}

// Failures of one source file (it cannot be opened or read, it changed while
// read, its name cannot be stored): the writer has given the entry's place
// back, so the archive is whole and the walk can go on without that file.
// Every other failure is the archive's own and ends the run.
bool is_source_failure(ResultCode code) {
    return code == RESULT_OPEN_FAILED || code == RESULT_READ_FAILED || code == RESULT_MIND_CHANGED ||
           code == RESULT_SIZE_MISMATCH || code == RESULT_BAD_ARGUMENTS;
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
    }

private:
    RunOutcome fail(const char* message) {
        window_.show_message(message);
        return RunOutcome::failed;
    }
    // Settings, or the outcome that ends the run before anything is created.
    std::optional<RunOutcome> read_settings(BackupSettings& settings);
    ArchiveHandle* create_archive(const BackupSettings& settings, const std::string& base);
    RunOutcome add_files(ArchiveHandle* archive, FileList& files);

    platform::Platform& os_;
    ProgressWindow& window_;
    std::optional<std::string> created_archive_;
    std::vector<LeftOut> left_out_folders_;
    std::vector<LeftOut> left_out_files_;
};

std::optional<RunOutcome> BackupRun::read_settings(BackupSettings& settings) {
    // Without a store, every setting is empty, and so is Folder.
    if (os_.open_settings()) {
        // A Folder that does not fit is not taken as no Folder.
        if (os_.read_setting("Folder", kFolderCapacity, settings.folder) == SettingStatus::too_large) {
            return fail(kMessagePathTooLong);
        }
        // One that does not fit must not become an unencrypted backup.
        if (os_.read_setting("Password", kPasswordCapacity, settings.password) == SettingStatus::too_large) {
            return fail(kMessagePasswordTooLong);
        }
        if (os_.read_setting("Exclude", kExcludeCapacity, settings.exclude) != SettingStatus::ok) settings.exclude.clear();
        if (os_.read_setting("Include", kIncludeCapacity, settings.include) != SettingStatus::ok) settings.include.clear();
        std::string encryption;
        const SettingStatus status = os_.read_setting("Encryption", kEncryptionCapacity, encryption);
        if (status == SettingStatus::missing) encryption.clear();
        const std::optional<Encryption> chosen = parse_encryption(encryption);
        if (status == SettingStatus::too_large || !chosen) return fail(kMessageUnknownEncryption);
        settings.encryption = *chosen;
        if (settings.encryption == Encryption::aes256 && settings.password.size() > kAesPasswordLimit) {
            return fail(kMessageAesPasswordTooLong);
        }
    }
    // No Folder would put the backup at the root of the file system.
    if (settings.folder.empty() || settings.folder == "default") return fail(kMessageSetFolder);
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

RunOutcome BackupRun::add_files(ArchiveHandle* archive, FileList& files) {
    archive_watch_abort(archive, &window_.abort_flag());
    // Paths that begin with a full stop are passed over without a step. A
    // copy of the list costs as much memory as the list: only a list that
    // holds such paths is copied without them.
    const auto hidden = [](const std::string& path) { return path.starts_with('.'); };
    const bool any_hidden = std::any_of(files.begin(), files.end(), hidden);
    FileList kept;
    if (any_hidden) std::remove_copy_if(files.begin(), files.end(), std::back_inserter(kept), hidden);
    FileList& paths = any_hidden ? kept : files;
    bool failed = false;
    archive_add_files(archive, paths, backup_threads(), [&](std::size_t index, ResultCode result) {
        if (window_.abort_requested()) return false;
        if (result != RESULT_OK) {
            if (!is_source_failure(result)) {
                window_.show_message(result_text(result));
                failed = true;
                return false;
            }
            left_out_files_.push_back({paths[index], left_out_reason(result)});
        }
        // The path is not needed again: its memory goes to the archive's records.
        std::string().swap(paths[index]);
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
                             [this] { return window_.abort_requested(); }};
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

    RunOutcome outcome = add_files(archive, collection.files);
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

// As many threads as the machine runs at once; TOVIK_THREADS=1 makes the run
// add every file on its own thread, as a reference for the parallel run. More
// than the machine runs would only cost memory, and thousands are refused.
unsigned backup_threads() {
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    if (const char* forced = std::getenv("TOVIK_THREADS"); forced != nullptr && forced[0] != '\0') {
        const long n = std::strtol(forced, nullptr, 10);
        if (n >= 1) return static_cast<unsigned>(std::min<long>(n, hardware));
    }
    return hardware;
}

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
