#include "app/reminder.h"

#include <algorithm>
#include <cstdint>

#include "app/folder_rows.h"
#include "app/progress_text.h"
#include "app/run_log.h"
#include "app/schedule.h"
#include "app/settings.h"
#include "app/settings_form.h"

namespace tovik {

namespace {

constexpr int64_t kSecondsPerDay = 86'400;
constexpr std::size_t kToldLimit = 256 * 1024;

// The record of what was told sits beside the log of runs.
std::string told_path(platform::Platform& os) { return beside_run_log(os, "reminded"); }

// The archive's time is part of the line, so once a newer archive is overdue the line no longer
// matches and the folder is told again.
std::string told_line(const Overdue& overdue) {
    return overdue.folder + '\t' + (overdue.newest_complete ? std::to_string(*overdue.newest_complete) : "none");
}

}  // namespace

bool is_overdue(std::optional<int64_t> newest_complete, unsigned days, int64_t now) {
    if (days == 0) return false;
    if (!newest_complete) return true;
    // Exactly the limit is not yet overdue: with 7 days, 604,800 seconds pass and 604,801 do not.
    // An archive dated after `now` gives a negative age and is not overdue.
    return now - *newest_complete > static_cast<int64_t>(days) * kSecondsPerDay;
}

unsigned reminder_days(platform::Platform& os) {
    if (os.open_settings() != platform::StoreState::opened) return kDefaultReminderDays;
    std::string value;
    if (os.read_setting(std::string(kSettingReminderDays.name), kSettingReminderDays.longest + 1, value) !=
        platform::SettingStatus::ok) {
        return kDefaultReminderDays;
    }
    return parse_reminder_days(value).value_or(kDefaultReminderDays);
}

std::string save_reminder_days(platform::Platform& os, unsigned days) {
    const platform::Done saved = os.write_settings({{std::string(kSettingReminderDays.name), std::to_string(days)}});
    return saved ? std::string() : settings_not_saved_message(os, saved.reason());
}

std::string overdue_text(const Overdue& overdue, int64_t now) {
    if (!overdue.newest_complete) return "No complete backup yet";
    // Parts of a day are dropped, so 9 days and 23 hours read as 9 days; a clock set back behind
    // the archive's time gives 0, not a negative count.
    const int64_t days = std::max<int64_t>(0, (now - *overdue.newest_complete) / kSecondsPerDay);
    return "No complete backup for " + count_text(static_cast<uint64_t>(days)) + (days == 1 ? " day" : " days");
}

// The record's lines.
std::vector<std::string> told_lines(platform::Platform& os, const std::string& path) {
    std::vector<std::string> told;
    if (path.empty()) return told;
    if (const auto content = os.read_small_file(path, kToldLimit)) {
        std::size_t start = 0;
        while (start < content->size()) {
            std::size_t end = content->find('\n', start);
            // A last line without a line break is still taken.
            if (end == std::string::npos) end = content->size();
            told.push_back(content->substr(start, end - start));
            start = end + 1;
        }
    }
    return told;
}

// When each folder without a complete backup was first checked: in
// practice when it was added, since the main window checks a row as soon
// as it shows it. One "<seconds>\t<folder>" line each, beside the log of
// runs; a folder's line goes once it has a complete backup.
std::string seen_path(platform::Platform& os) { return beside_run_log(os, "first-seen"); }

std::optional<int64_t> seen_at(const std::string& line, std::string_view folder) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || std::string_view(line).substr(tab + 1) != folder) return std::nullopt;
    int64_t seconds = 0;
    for (std::size_t i = 0; i < tab; ++i) {
        if (line[i] < '0' || line[i] > '9' || seconds > INT64_MAX / 10 - 9) return std::nullopt;
        seconds = seconds * 10 + (line[i] - '0');
    }
    return seconds;
}

// The time `folder` was first checked, recorded as `now` when it never was.
int64_t first_seen(platform::Platform& os, const std::string& folder, int64_t now) {
    const std::string path = seen_path(os);
    // A name the record cannot hold counts as seen long ago: reminded as
    // before, rather than never.
    if (path.empty() || folder.find('\n') != std::string::npos) return 0;
    for (const std::string& line : told_lines(os, path)) {
        if (const auto seconds = seen_at(line, folder)) return *seconds;
    }
    os.append_to_file(path, std::to_string(now) + '\t' + folder + '\n');
    return now;
}

void forget_seen(platform::Platform& os, const std::string& folder) {
    const std::string path = seen_path(os);
    if (path.empty()) return;
    const std::vector<std::string> lines = told_lines(os, path);
    std::string record;
    bool found = false;
    for (const std::string& line : lines) {
        if (seen_at(line, folder)) {
            found = true;
        } else if (!line.empty()) {
            record += line + '\n';
        }
    }
    if (found) os.replace_file(path, record);
}

bool due_without_backup(platform::Platform& os, const std::string& folder, unsigned days, int64_t now) {
    if (days == 0) return false;
    return now - first_seen(os, folder, now) > static_cast<int64_t>(days) * kSecondsPerDay;
}

std::optional<Overdue> overdue_folder(platform::Platform& os, std::string_view backup_folder, const std::string& folder,
                                      const std::vector<std::string>& earlier, unsigned days, int64_t now) {
    if (days == 0 || !is_folder_chosen(backup_folder)) return std::nullopt;
    const auto newest = newest_archive(os, backup_identities(backup_folder, folder, earlier), ArchiveWanted::complete);
    if (!newest) {
        if (!due_without_backup(os, folder, days, now)) return std::nullopt;
        return Overdue{folder, std::nullopt};
    }
    forget_seen(os, folder);
    const int64_t seconds = archive_seconds(newest->stamp);
    if (!is_overdue(seconds, days, now)) return std::nullopt;
    return Overdue{folder, seconds};
}

std::vector<Overdue> not_yet_told(platform::Platform& os, const std::vector<Overdue>& overdue) {
    const std::string path = told_path(os);
    const std::vector<std::string> told = told_lines(os, path);
    std::vector<Overdue> fresh;
    std::string record;
    for (const Overdue& folder : overdue) {
        // Paths with line breaks would break the record's lines: such a
        // folder is told every time rather than never.
        const std::string line = told_line(folder);
        if (std::find(told.begin(), told.end(), line) == told.end()) fresh.push_back(folder);
        if (line.find('\n') == std::string::npos) record += line + '\n';
    }
    // The record is replaced even when nothing is overdue, which empties it.
    if (!path.empty()) os.replace_file(path, record);
    return fresh;
}

void forget_told(platform::Platform& os, const std::vector<std::string>& folders) {
    const std::string path = told_path(os);
    if (path.empty() || folders.empty()) return;
    std::string record;
    for (const std::string& line : told_lines(os, path)) {
        const std::string folder = line.substr(0, line.find('\t'));
        // Only the folder is compared, not the archive's time; lines of other folders are written
        // back unchanged.
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) record += line + '\n';
    }
    os.replace_file(path, record);
}

}  // namespace tovik
