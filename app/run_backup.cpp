#include "app/run_backup.h"

#include <cstdio>
#include <optional>

#include "app/collect_files.h"
#include "platform/platform.h"
#include "zip/archive.h"

namespace tovik {

namespace {

using platform::PathKind;
using platform::SettingStatus;

constexpr std::size_t kMessageCapacity = 1024;

bool too_long(const std::string& path) {
    return platform::kMaxPathLength != 0 && path.size() > platform::kMaxPathLength - 1;
}

// Reads the settings; nullopt when the run must end (no Folder, or a
// password that does not fit, which must not become an unencrypted backup).
std::optional<BackupSettings> read_settings(platform::Platform& os, platform::ProgressWindow& window) {
    BackupSettings settings;
    if (!os.open_settings()) return settings;  // no store: every setting empty
    if (os.read_setting("Folder", kFolderCapacity, settings.folder) != SettingStatus::ok) return std::nullopt;
    if (os.read_setting("Password", kPasswordCapacity, settings.password) == SettingStatus::too_large) {
        window.show_message(kMessagePasswordTooLong);
        return std::nullopt;
    }
    if (os.read_setting("Exclude", kExcludeCapacity, settings.exclude) != SettingStatus::ok) settings.exclude.clear();
    if (os.read_setting("Include", kIncludeCapacity, settings.include) != SettingStatus::ok) settings.include.clear();
    return settings;
}

std::string format_archive_path(const std::string& folder, const std::string& base, const platform::CalendarDate& date,
                                int64_t now) {
    // "%s\%s\%s_%04i%02i%02i_%X.zip", with this system's separator.
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "_%04i%02i%02i_%X.zip", date.year, date.month, date.day,
                  static_cast<unsigned>(static_cast<uint32_t>(now)));
    return folder + platform::kSeparator + base + platform::kSeparator + base + stamp;
}

void show_result(platform::ProgressWindow& window, ResultCode code) {
    char text[kMessageCapacity];
    archive_result_text(code, text);
    window.show_message(text);
}

// Everything up to Finish; sets archive_path once the archive is named.
void back_up(const std::string& argument, platform::ProgressWindow& window, std::optional<std::string>& archive_path) {
    platform::Platform& os = platform::current();
    const std::string source = os.normalize_source_path(argument);

    const std::optional<BackupSettings> settings = read_settings(os, window);
    if (!settings) return;
    if (settings->folder == "default") {
        window.show_message(kMessageSetFolder);
        return;
    }
    if (too_long(source)) {
        window.show_message(kMessagePathTooLong);
        return;
    }
    const PathKind kind = os.path_kind(source);
    if (kind == PathKind::missing) return;

    const auto last = source.find_last_of(platform::kSeparator);
    const std::string base = last == std::string::npos ? source : source.substr(last + 1);
    std::string source_folder = source;
    if (kind == PathKind::file && last != std::string::npos) {
        // A file stands for its whole folder; a file at the root for the root.
        source_folder = last == 0 ? std::string(1, platform::kSeparator) : source.substr(0, last);
    }

    FileList files;
    collect_files(source_folder, files, settings->exclude, settings->include);
    const std::size_t count = files.size();
    window.set_range(static_cast<uint16_t>(count % 65536));
    window.set_step(1);
    if (count == 0) return;

    const std::string archive_folder = settings->folder + platform::kSeparator + base;
    if (too_long(archive_folder)) {
        window.show_message(kMessagePathTooLong);
        return;
    }
    if (os.path_kind(archive_folder) == PathKind::missing && !os.create_folder(archive_folder)) {
        window.show_message(kMessageCannotCreateFolder);
        return;
    }

    const int64_t now = os.now_seconds();
    const platform::CalendarDate date = os.local_date();
    archive_path = format_archive_path(settings->folder, base, date, now);
    if (too_long(*archive_path)) {
        window.show_message(kMessagePathTooLong);
        return;
    }
    ArchiveHandle* archive = archive_create(archive_path->c_str(), settings->password.c_str());
    if (archive == nullptr) {
        window.show_message(kMessageCannotCreateArchive);
        return;
    }

    for (const std::string& path : files) {
        if (window.abort_requested()) break;
        if (path.starts_with('.')) continue;
        if (const ResultCode result = archive_add_file(archive, path.c_str(), path.c_str()); result != RESULT_OK) {
            show_result(window, result);
            break;
        }
        window.step();
    }
    // A failed close leaves an unusable archive; the user must hear of it.
    if (const ResultCode closed = archive_close(archive); closed != RESULT_OK) show_result(window, closed);
}

}  // namespace

void run_backup(const std::string& source_path, platform::ProgressWindow& window) {
    std::optional<std::string> archive_path;
    back_up(source_path, window, archive_path);
    if (window.abort_requested() && archive_path) platform::current().remove_file(*archive_path);
    platform::current().pause_ms(kFinishPauseMs);
    window.run_finished();
}

}  // namespace tovik
