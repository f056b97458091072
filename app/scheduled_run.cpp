#include "app/scheduled_run.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "app/archive_name.h"
#include "app/backup_folder.h"
#include "app/printable.h"
#include "app/progress_text.h"
#include "app/remembered_folders.h"
#include "app/run_log.h"
#include "app/settings.h"
#include "platform/schedule.h"
#include "resources/product.h"

namespace tovik {

namespace {

// The window of the run in progress, for interrupt_scheduled, which the
// mutex keeps from going while an interrupt reaches it.
std::mutex current_mutex;
ProgressWindow* current_window = nullptr;
std::atomic<bool> interrupted{false};

void set_current_window(ProgressWindow* window) {
    const std::lock_guard lock(current_mutex);
    current_window = window;
}

int severity(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::aborted: return 4;
        case RunOutcome::failed: return 3;
        case RunOutcome::incomplete: return 2;
        case RunOutcome::nothing_to_do: return 1;
        case RunOutcome::complete: return 0;
    }
    return 3;
}

std::string folder_name(const std::string& folder) {
    const std::string base = backup_name(folder);
    return printable(base.empty() ? folder : base);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

// The overdue folders of the list, against the archives on the disk now.
// An entry that cannot be read is never backed up: it is overdue as a
// folder with no backup is, under its stored text.
std::vector<Overdue> overdue_folders(platform::Platform& os, const RememberedFolders& list) {
    std::vector<Overdue> overdue;
    const LoadedSettings settings = load_settings(os);
    if (settings.state != SettingsState::ready) return overdue;
    // Its archives are out of sight, not gone: the drive is away.
    if (is_folder_chosen(settings.values.folder) &&
        backup_folder_state(os, settings.values.folder) == BackupFolderState::not_connected) {
        return overdue;
    }
    const unsigned days = reminder_days(os);
    const int64_t now = os.now_seconds();
    for (const RememberedFolder& entry : list.folders) {
        if (!entry.problem.empty()) {
            if (due_without_backup(os, entry.stored, days, now)) overdue.push_back({entry.stored, std::nullopt});
        } else if (auto due = overdue_folder(os, settings.values.folder, entry.path, entry.earlier, days, now)) {
            overdue.push_back(*due);
        }
    }
    return overdue;
}

// The entry of the list that cannot be read and is stored as `stored`.
const RememberedFolder* unreadable_entry(const RememberedFolders& list, const std::string& stored) {
    for (const RememberedFolder& entry : list.folders) {
        if (!entry.problem.empty() && entry.stored == stored) return &entry;
    }
    return nullptr;
}

// What is said of an entry that cannot be read, after why.
constexpr std::string_view kUnreadableEntryAdvice =
    " It is never backed up as it is: remove it in the main window, and add its folder again.";

std::string unreadable_entry_message(const RememberedFolder& entry) {
    return unreadable_entry_text(entry) + std::string(kUnreadableEntryAdvice);
}

// The reminder of an overdue folder, or of an entry that cannot be read.
Notice reminder_notice(const RememberedFolders& list, const Overdue& overdue, int64_t now) {
    Notice notice = overdue_notice(overdue, now);
    if (const RememberedFolder* entry = unreadable_entry(list, overdue.folder)) {
        notice.body = printable(entry->stored) + "\n" + unreadable_entry_message(*entry);
    }
    return notice;
}

// A failed run of its own for an entry that cannot be read, in the log of
// runs as any run is.
Notice unreadable_entry_run(platform::Platform& os, const RememberedFolder& entry) {
    RunLogEntry line;
    line.when = os.local_time(os.now_seconds());
    line.outcome = RunOutcome::failed;
    line.folder = entry.stored;
    line.message = unreadable_entry_message(entry);
    append_run_log(os, line);
    return run_notice(entry.stored, RunOutcome::failed, {line.message});
}

// The record that the backups' wait for their backup folder was told: the
// folder's path, beside the log of runs; gone once a run finds it there.
std::string waiting_path(platform::Platform& os) { return beside_run_log(os, "waiting"); }

bool waiting_told(platform::Platform& os, const std::string& backup_folder) {
    const std::string path = waiting_path(os);
    if (path.empty()) return false;
    const auto told = os.read_small_file(path, 64 * 1024);
    return told && *told == backup_folder + '\n';
}

void record_waiting_told(platform::Platform& os, const std::string& backup_folder) {
    const std::string path = waiting_path(os);
    if (!path.empty()) os.replace_file(path, backup_folder + '\n');
}

// "The backups of 4 folders wait for /media/usb/Backups: connect the drive."
Notice waiting_notice(const std::string& backup_folder, const std::vector<std::string>& folders) {
    Notice notice;
    notice.kind = NoticeKind::waiting;
    notice.title = "Backups wait for their drive";
    const std::string which = folders.size() == 1 ? "The backup of " + printable(folders.front()) + " waits"
                                                  : "The backups of " + count_text(folders.size()) + " folders wait";
    notice.body = which + " for " + printable(backup_folder) +
                  ": connect the drive. They are made once it is back, without another notice.";
    return notice;
}

std::vector<std::string> readable_folders(const RememberedFolders& list) {
    std::vector<std::string> folders;
    for (const RememberedFolder& entry : list.folders) {
        if (entry.problem.empty() && !entry.path.empty()) folders.push_back(entry.path);
    }
    return folders;
}

// The UTF-16 code units of UTF-8 text: two for a character beyond the
// first 65536, which takes four bytes.
std::size_t utf16_units(std::string_view utf8) {
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

std::string fitted_text(const std::string& text, std::size_t units) {
    constexpr std::string_view kCut = "\u2026";
    if (utf16_units(text) <= units) return text;
    if (units < utf16_units(kCut)) return {};
    // The longest start of whole characters that leaves room for the mark.
    const std::size_t room = units - utf16_units(kCut);
    std::size_t end = 0;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t next = i + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        taken += utf16_units(std::string_view(text).substr(i, next - i));
        if (taken > room) break;
        end = next;
        i = next;
    }
    // After the last whole word that fits, when the first one does.
    const std::size_t word_end = text.find_last_of(" \n", end);
    if (word_end != std::string::npos && word_end > 0) end = word_end;
    std::string fitted = text.substr(0, end);
    while (!fitted.empty() && (fitted.back() == ' ' || fitted.back() == '\n')) fitted.pop_back();
    return fitted + std::string(kCut);
}

}  // namespace

Notice fitted_notice(Notice notice, std::size_t title_units, std::size_t body_units) {
    notice.title = fitted_text(notice.title, title_units);
    notice.body = fitted_text(notice.body, body_units);
    return notice;
}

std::string run_ended_line(const FolderRun& run, const std::vector<std::string>& messages) {
    std::string line = printable(run.folder) + ": " + std::string(outcome_word(run.outcome));
    const bool tells = run.outcome == RunOutcome::failed || run.outcome == RunOutcome::incomplete;
    if (tells && !messages.empty()) line += ": " + messages.front().substr(0, messages.front().find('\n'));
    return line;
}

bool is_urgent(NoticeKind kind) { return kind != NoticeKind::overdue && kind != NoticeKind::waiting; }

void forget_waiting_told(platform::Platform& os) {
    const std::string path = waiting_path(os);
    if (!path.empty() && os.path_kind(path) != platform::PathKind::missing) os.remove_file(path);
}

void SilentWindow::on_waiting(const std::string& text) {
    std::fprintf(stderr, TOVIK_PRODUCT_NAME ": %s\n", text.c_str());
}

RunOutcome worse_outcome(RunOutcome a, RunOutcome b) { return severity(b) > severity(a) ? b : a; }

Notice run_notice(const std::string& folder, RunOutcome outcome, const std::vector<std::string>& messages) {
    Notice notice;
    notice.kind = outcome == RunOutcome::incomplete ? NoticeKind::incomplete : NoticeKind::failed;
    notice.folder = folder;
    notice.title = (outcome == RunOutcome::incomplete ? "Backup incomplete: " : "Backup failed: ") +
                   folder_name(folder);
    notice.body = printable(folder) + "\n" + joined(messages);
    return notice;
}

Notice overdue_notice(const Overdue& overdue, int64_t now) {
    Notice notice;
    notice.kind = NoticeKind::overdue;
    notice.folder = overdue.folder;
    notice.title = "Backup reminder: " + folder_name(overdue.folder);
    notice.body = printable(overdue.folder) + "\n" + overdue_text(overdue, now);
    return notice;
}

ScheduledResult run_scheduled(platform::Platform& os, const Notify& notify, const RunOne& run, const RunEnded& ended) {
    ScheduledResult result;
    const auto tell = [&](Notice notice) {
        notify(notice);
        result.notices.push_back(std::move(notice));
    };
    const RememberedFolders list = read_remembered_folders(os);
    if (!list.unreadable.empty()) {
        tell({NoticeKind::list_unreadable, {}, "Scheduled backup failed", list.unreadable});
        result.exit_status = exit_status(RunOutcome::failed);
        return result;
    }
    const std::vector<std::string> folders = readable_folders(list);
    const LoadedSettings settings = load_settings(os);
    const bool chosen = settings.state == SettingsState::ready && is_folder_chosen(settings.values.folder);
    const std::string& backup_folder = settings.values.folder;
    if (chosen && !folders.empty() && backup_folder_state(os, backup_folder) == BackupFolderState::not_connected) {
        // Told once, with a line of the log for each folder, however many
        // times the system tries again before the drive is back.
        const bool told = waiting_told(os, backup_folder);
        const std::string why = missing_backup_folder_text(BackupFolderState::not_connected, backup_folder);
        for (const std::string& folder : folders) {
            result.runs.push_back({folder, RunOutcome::failed});
            if (told) continue;
            RunLogEntry line;
            line.when = os.local_time(os.now_seconds());
            line.outcome = RunOutcome::failed;
            line.folder = folder;
            line.message = why;
            append_run_log(os, line);
        }
        if (!told) {
            tell(waiting_notice(backup_folder, folders));
            record_waiting_told(os, backup_folder);
        }
        result.exit_status = platform::kExitWaitingForBackupFolder;
        return result;
    }
    forget_waiting_told(os);
    std::vector<std::unique_ptr<SilentWindow>> windows;
    const RunWindowFor window_for = [&](std::size_t, std::size_t, const std::string&) -> ProgressWindow& {
        windows.push_back(std::make_unique<SilentWindow>());
        SilentWindow& window = *windows.back();
        // In this order, an interrupt reaches the run either through the
        // window or through the flag.
        set_current_window(&window);
        if (interrupted.load()) window.request_abort();
        return window;
    };
    const RunOne run_and_tell = [&](const std::string& folder, ProgressWindow& window) {
        const RunOutcome outcome = run ? run(folder, window) : run_backup(os, folder, window);
        if (ended) ended({folder, outcome}, windows.back()->messages);
        return outcome;
    };
    result.runs = back_up_in_turn(os, folders, window_for, run_and_tell);
    set_current_window(nullptr);
    RunOutcome worst = RunOutcome::complete;
    std::vector<std::string> told;
    for (std::size_t i = 0; i < result.runs.size(); ++i) {
        const FolderRun& done = result.runs[i];
        worst = worse_outcome(worst, done.outcome);
        if (done.outcome == RunOutcome::failed || done.outcome == RunOutcome::incomplete) {
            tell(run_notice(done.folder, done.outcome, windows[i]->messages));
            told.push_back(done.folder);
        }
    }
    // Passed over without a word, an entry that cannot be read would never
    // be backed up, and never be missed.
    for (const RememberedFolder& entry : list.folders) {
        if (entry.problem.empty()) continue;
        tell(unreadable_entry_run(os, entry));
        result.runs.push_back({entry.stored, RunOutcome::failed});
        worst = worse_outcome(worst, RunOutcome::failed);
        told.push_back(entry.stored);
    }
    // The runs' own notices say more than a reminder would: theirs go first,
    // and a reminder is given only of the folders they did not name.
    if (worst != RunOutcome::aborted) {
        const int64_t now = os.now_seconds();
        for (const Overdue& overdue : not_yet_told(os, overdue_folders(os, list))) {
            if (std::find(told.begin(), told.end(), overdue.folder) == told.end()) {
                tell(reminder_notice(list, overdue, now));
            }
        }
    }
    result.exit_status = exit_status(worst);
    return result;
}

std::vector<Notice> check_reminders(platform::Platform& os, const Notify& notify) {
    std::vector<Notice> notices;
    const RememberedFolders list = read_remembered_folders(os);
    const int64_t now = os.now_seconds();
    for (const Overdue& overdue : not_yet_told(os, overdue_folders(os, list))) {
        notices.push_back(reminder_notice(list, overdue, now));
        notify(notices.back());
    }
    return notices;
}

void interrupt_scheduled() {
    interrupted.store(true);
    const std::lock_guard lock(current_mutex);
    if (current_window != nullptr) interrupt_run(*current_window);
}

}  // namespace tovik
