#include "ui/windows/win32_main_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/automatic_backups.h"
#include "app/backup_space.h"
#include "app/folder_results.h"
#include "app/folder_rows.h"
#include "app/no_program.h"
#include "app/printable.h"
#include "app/progress_text.h"
#include "app/reminder.h"
#include "app/remembered_folders.h"
#include "app/run_log.h"
#include "app/run_messages.h"
#include "app/run_status.h"
#include "app/schedule.h"
#include "app/settings.h"
#include "app/settings_form.h"
#include "platform/platform.h"
#include "platform/win32/system_words.h"
#include "platform/win32/wide.h"
#include "resources/product.h"
#include "resources/resource_ids.h"
#include "ui/windows/win32_folder_picker.h"
#include "ui/windows/win32_restore_window.h"
#include "ui/windows/win32_run_progress.h"
#include "ui/windows/win32_settings_dialog.h"
#include "ui/windows/win32_task_dialog.h"

namespace tovik {

namespace {

constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 100;
// Posted once the window is up: the settings window asks for the backup
// folder over it; and after a change of scale, once the dialog has resized.
constexpr UINT kAskForFolder = WM_APP + 1;
constexpr UINT kRescale = WM_APP + 2;
constexpr const char* kPickerTitle = "Add a folder to back up";
constexpr const char* kLocateTitle = "Choose where the folder is now";
// Sent by the worker as each folder's run begins: lparam points at a RunStart.
constexpr UINT kRunStarting = WM_APP + 3;
// Posted by the worker once the last run has ended.
constexpr UINT kAllFinished = WM_APP + 4;
// Posted once the window is up, when a notification opened it.
constexpr UINT kTellNotice = WM_APP + 5;
// Sent by the worker as each folder's run has ended: wparam is its
// RunOutcome, lparam points at the folder.
constexpr UINT kFolderEnded = WM_APP + 6;
// How often the window looks for runs started anywhere (run_status.h).
constexpr UINT_PTR kLiveTimer = 2;
constexpr UINT kLiveMs = 1000;

// Another start of the program finds the open main window by this
// property, and hands it the folder to show with WM_COPYDATA: the folder,
// a NUL and the message, in UTF-8.
constexpr const wchar_t* kMainWindowProperty = L"" TOVIK_PRODUCT_NAME " main window";
constexpr ULONG_PTR kShowFolderData = 0x54564b31;  // "TVK1"

// The columns, their headings and their widths in dialog units, which follow
// the font and so the scale.
struct Column {
    const wchar_t* heading;
    int width;
    int format;
};
constexpr Column kColumns[] = {
    {L"Folder", 112, LVCFMT_LEFT},
    {L"Last backup", 62, LVCFMT_LEFT},
    {L"Size", 40, LVCFMT_RIGHT},
    {L"Complete", 36, LVCFMT_LEFT},
    // "overdue" for a folder whose newest complete backup is older than the
    // ReminderDays setting allows.
    {L"Reminder", 36, LVCFMT_LEFT},
    // "Backing up… 40 %" while a run of the folder goes on, wherever it
    // was started; then how it ended.
    {L"Last run", 70, LVCFMT_LEFT},
};
constexpr int kLastRunColumn = 5;
// The past runs, newest first, from the log of runs.
constexpr Column kRunColumns[] = {
    {L"When", 70, LVCFMT_LEFT},
    {L"Outcome", 58, LVCFMT_LEFT},
    {L"Folder", 150, LVCFMT_LEFT},
    {L"Message", 150, LVCFMT_LEFT},
};
constexpr std::size_t kPastRunsShown = 20;

// One folder's run of Back up now, made on the window's thread when the
// worker asks; kept until the next Back up now, since the worker still
// returns through it after the window has heard that it finished.
struct Run {
    std::unique_ptr<Win32RunProgress> progress;
    bool last = false;
    std::optional<RunSummary> summary;  // after a complete run
};

// What the worker asks for as a folder's run begins, and the window it gets.
struct RunStart {
    std::size_t index;
    std::size_t count;
    const std::string* folder;
    ProgressWindow* window;
};

struct MainWindow {
    HINSTANCE instance = nullptr;
    HWND dialog = nullptr;
    HWND list = nullptr;
    HWND past_runs = nullptr;
    RememberedFolders folders;
    std::vector<FolderRow> rows;
    std::vector<std::string> backing_up;  // the folders of Back up now, in order
    std::list<Run> runs;
    bool running = false;
    // The schedule in force, as the controls last showed it registered or
    // as the setting has it; the controls may hold a change not yet applied.
    AutomaticBackups automatic_backups;
    // While the window itself fills the schedule's controls, their
    // notifications are its own, not the user's.
    bool showing_schedule = false;
    // The reminder's field is being filled from the setting, not typed in.
    bool showing_reminder = false;
    // What a notification opened the window for: its folder and message.
    std::string notice_folder;
    std::string notice_message;
    // The log of runs and the runs going on, as the list last showed them.
    std::vector<RunLogEntry> log;
    uint64_t log_size = 0;
    std::vector<RunningBackup> live_runs;
    // Each folder's own outcome in the last Back up now, in order.
    std::vector<FolderResult> results;
};

MainWindow window;

void say(const std::string& text) {
    ::MessageBoxW(window.dialog, platform::widen(text).c_str(), platform::widen(TOVIK_PRODUCT_NAME).c_str(),
                  MB_OK | MB_ICONWARNING);
}

void set_text(int id, const std::string& text) { ::SetDlgItemTextW(window.dialog, id, platform::widen(text).c_str()); }

std::vector<std::size_t> selected_rows() {
    std::vector<std::size_t> chosen;
    for (int i = -1; (i = ListView_GetNextItem(window.list, i, LVNI_SELECTED)) >= 0;) {
        chosen.push_back(static_cast<std::size_t>(i));
    }
    return chosen;
}

// The archive of the one row the user points at: the selected one, or the
// only one there is.
std::optional<std::string> chosen_archive() {
    std::vector<std::size_t> chosen = selected_rows();
    if (chosen.empty() && window.rows.size() == 1) chosen.push_back(0);
    if (chosen.size() != 1 || chosen[0] >= window.rows.size()) return std::nullopt;
    return window.rows[chosen[0]].archive;
}

void enable_buttons() {
    const bool idle = !window.running;
    const bool any_selected = !selected_rows().empty();
    const bool has_archive = chosen_archive().has_value();
    const std::pair<int, bool> states[] = {
        {IDC_ADD_FOLDER, idle},
        {IDC_REMOVE, idle && any_selected},
        {IDC_BACK_UP_NOW, idle && !window.rows.empty()},
        {IDC_OPEN_LAST, has_archive},
        {IDC_SHOW_IN_FOLDER, has_archive},
        {IDC_SETTINGS, idle},
        {IDC_MAIN_ABORT, !idle},
    };
    for (const auto& [id, enabled] : states) {
        HWND control = ::GetDlgItem(window.dialog, id);
        // A button that loses its input while it has the focus would leave
        // the keyboard nowhere.
        if (!enabled && ::GetFocus() == control) ::SendMessageW(window.dialog, WM_NEXTDLGCTL, 0, FALSE);
        ::EnableWindow(control, enabled);
    }
}

void set_cell(HWND list, int row, int column, const std::string& text) {
    std::wstring wide = platform::widen(text);
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = wide.data();
    ::SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
}

void set_cell(int row, int column, const std::string& text) { set_cell(window.list, row, column, text); }

int add_row(HWND list, int at, const std::string& first) {
    std::wstring text = platform::widen(first);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = at;
    item.pszText = text.data();
    return static_cast<int>(::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

// The newest runs first, one line each; a message on one line.
void fill_past_runs() {
    ListView_DeleteAllItems(window.past_runs);
    const std::vector<RunLogEntry> runs = last_runs(window.log, kPastRunsShown);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const RunLogEntry& run = runs[i];
        const int at = add_row(window.past_runs, static_cast<int>(i), log_time_text(run.when));
        std::string message = run.message;
        std::replace(message.begin(), message.end(), '\n', ' ');
        set_cell(window.past_runs, at, 1, std::string(outcome_word(run.outcome)));
        set_cell(window.past_runs, at, 2, printable(run.folder));
        set_cell(window.past_runs, at, 3, message);
    }
}

// Which folders to mark: the reminder as a run would judge it now.
std::vector<bool> overdue_rows() {
    platform::Platform& os = platform::current();
    std::vector<bool> overdue(window.rows.size(), false);
    const LoadedSettings settings = load_settings(os);
    if (settings.state != SettingsState::ready) return overdue;
    const unsigned days = reminder_days(os);
    const int64_t now = os.now_seconds();
    for (std::size_t i = 0; i < window.rows.size(); ++i) {
        if (window.rows[i].folder.empty()) continue;
        overdue[i] = overdue_folder(os, settings.values.folder, window.rows[i].folder,
                                    window.folders.folders[i].earlier, days, now)
                         .has_value();
    }
    return overdue;
}

// Reads the list and the archives again, keeping the selection by place.
void fill_list() {
    platform::Platform& os = platform::current();
    const std::vector<std::size_t> chosen = selected_rows();
    window.rows = folder_rows(os, window.folders);
    window.log = read_run_log(os);
    window.log_size = os.file_size(os.run_log_path());
    window.live_runs = running_backups(os);
    add_last_runs(window.rows, window.log, window.live_runs);
    const std::vector<bool> overdue = overdue_rows();
    ListView_DeleteAllItems(window.list);
    for (std::size_t i = 0; i < window.rows.size(); ++i) {
        const FolderRow& row = window.rows[i];
        const int at = add_row(window.list, static_cast<int>(i), row.shown);
        // An entry that cannot be read says why where its time would be.
        set_cell(at, 1, row.when.empty() ? row.note : row.when);
        set_cell(at, 2, row.size);
        set_cell(at, 3, complete_text(row));
        set_cell(at, 4, overdue[i] ? "overdue" : "");
        set_cell(at, kLastRunColumn, row.last_run);
    }
    fill_past_runs();
    const BackupSpace space = backup_space(os, window.folders);
    set_text(IDC_MAIN_SPACE, space.text + (space.text.empty() || space.warning.empty() ? "" : "\r\n") + space.warning);
    for (std::size_t i : chosen) {
        if (i < window.rows.size()) {
            ListView_SetItemState(window.list, static_cast<int>(i), LVIS_SELECTED, LVIS_SELECTED);
        }
    }
    enable_buttons();
}

// Once a second: the runs going on anywhere and the log of runs. A run that
// began or ended (its line is in the log by then) reads the list again; one
// that goes on changes its row's figure alone.
void look_for_runs() {
    platform::Platform& os = platform::current();
    std::vector<RunningBackup> now = running_backups(os);
    if (os.file_size(os.run_log_path()) != window.log_size || runs_began_or_ended(window.live_runs, now)) {
        fill_list();
        return;
    }
    if (now == window.live_runs) return;
    window.live_runs = std::move(now);
    add_last_runs(window.rows, window.log, window.live_runs);
    for (std::size_t i = 0; i < window.rows.size(); ++i) {
        set_cell(static_cast<int>(i), kLastRunColumn, window.rows[i].last_run);
    }
}

void put_last_run_tip(NMLVGETINFOTIPW& tip) {
    if (tip.iItem < 0 || static_cast<std::size_t>(tip.iItem) >= window.rows.size() || tip.cchTextMax <= 0) return;
    const std::wstring text = platform::widen(window.rows[static_cast<std::size_t>(tip.iItem)].last_run_detail);
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(tip.cchTextMax) - 1);
    std::copy_n(text.begin(), n, tip.pszText);
    tip.pszText[n] = L'\0';
}

void read_folders() {
    window.folders = read_remembered_folders(platform::current());
    std::string notice = window.folders.unreadable;
    if (notice.empty()) notice = remembered_folders_notice(window.folders);
    set_text(IDC_MAIN_STATUS, notice);
    fill_list();
}

void save_folders() {
    if (auto problem = save_remembered_folders(platform::current(), window.folders)) say(*problem);
}

// Adds each folder; what cannot be added is said once, for all of them.
void add_folders(const std::vector<std::string>& paths) {
    std::string refused;
    bool changed = false;
    for (const std::string& path : paths) {
        const ListChangeResult result = add_remembered_folder(platform::current(), window.folders, path);
        if (result.change == ListChange::changed) changed = true;
        if (result.change == ListChange::refused) refused += (refused.empty() ? "" : "\n") + result.message;
    }
    if (changed) save_folders();
    fill_list();
    if (!refused.empty()) say(refused);
}

void add_folder_from_picker() {
    if (const auto picked = pick_win32_folder(window.dialog, kPickerTitle)) add_folders({*picked});
}

void add_dropped(HDROP drop) {
    std::vector<std::string> paths;
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        std::wstring path(static_cast<std::size_t>(::DragQueryFileW(drop, i, nullptr, 0)) + 1, L'\0');
        path.resize(::DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
        paths.push_back(platform::narrow(path));
    }
    ::DragFinish(drop);
    add_folders(paths);
}

// Takes the selected folders off the list; nothing on the disk is touched.
void remove_selected() {
    std::vector<std::size_t> chosen = selected_rows();
    std::sort(chosen.rbegin(), chosen.rend());
    for (std::size_t i : chosen) remove_remembered_folder(window.folders, i);
    if (chosen.empty()) return;
    save_folders();
    fill_list();
}

// Puts the folder's new place, picked by the user, in its entry.
void locate_folder(std::size_t index) {
    const auto picked = pick_win32_folder(window.dialog, kLocateTitle);
    if (!picked) return;
    platform::Platform& os = platform::current();
    const ListChangeResult result = relocate_remembered_folder(os, window.folders, index, *picked);
    std::string problem = result.message;
    if (result.change == ListChange::changed) {
        if (const auto unsaved = save_remembered_folders(os, window.folders)) problem = *unsaved;
    }
    fill_list();
    if (!problem.empty()) say(problem);
}

// A run of a folder that is gone could only fail: the user is asked where
// it went, or whether it is to leave the list.
void offer_locate(std::size_t index) {
    TaskQuestion question;
    question.owner = window.dialog;
    question.title = TOVIK_PRODUCT_NAME;
    question.text = messages::source_missing(window.rows[index].folder);
    question.buttons = {{IDC_LOCATE_FOLDER, std::string(kLocateChoice)},
                        {IDC_REMOVE_MISSING, std::string(kRemoveChoice)}};
    question.default_button = IDC_LOCATE_FOLDER;
    question.cancel = true;
    const std::optional<TaskAnswer> answer = ask_task(question);
    if (!answer) return;
    if (answer->pressed == IDC_REMOVE_MISSING) {
        remove_selected();
    } else if (answer->pressed == IDC_LOCATE_FOLDER) {
        locate_folder(index);
    }
}

// On the worker: each folder in turn, each run with its own window
// effects, which the window's thread makes, and its outcome kept there.
void back_up_folders() {
    HWND dialog = window.dialog;
    back_up_in_turn(
        platform::current(), window.backing_up,
        [dialog](std::size_t index, std::size_t count, const std::string& folder) -> ProgressWindow& {
            RunStart start{index, count, &folder, nullptr};
            ::SendMessageW(dialog, kRunStarting, 0, reinterpret_cast<LPARAM>(&start));
            return *start.window;
        },
        [dialog](const std::string& folder, ProgressWindow& run_window) {
            const RunOutcome outcome = run_backup(platform::current(), folder, run_window);
            ::SendMessageW(dialog, kFolderEnded, static_cast<WPARAM>(outcome), reinterpret_cast<LPARAM>(&folder));
            return outcome;
        });
    ::PostMessageW(dialog, kAllFinished, 0, 0);
}

// Each folder's line so far, one under the other; a line that wraps where
// the window is narrow rather than being cut.
void show_results() {
    std::string lines;
    for (const FolderResult& result : window.results) {
        std::string line = result_line(result);
        std::replace(line.begin(), line.end(), '\n', ' ');
        lines += (lines.empty() ? "" : "\r\n") + line;
    }
    set_text(IDC_MAIN_RESULTS, lines);
    // Until there is one, not even its scroll bar shows.
    ::ShowWindow(::GetDlgItem(window.dialog, IDC_MAIN_RESULTS), lines.empty() ? SW_HIDE : SW_SHOW);
}

void folder_ended(const std::string& folder, RunOutcome outcome) {
    FolderResult result{folder, outcome, {}, std::nullopt};
    if (!window.runs.empty()) {
        result.messages = window.runs.back().progress->messages();
        result.summary = window.runs.back().summary;
    }
    window.results.push_back(std::move(result));
    show_results();
}

void run_starting(RunStart& start) {
    Run& run = window.runs.emplace_back();
    HWND bar = ::GetDlgItem(window.dialog, IDC_MAIN_PROGRESS);
    // What a run would say in a message box goes into its folder's line.
    run.progress = std::make_unique<Win32RunProgress>(window.instance, window.dialog, bar, true);
    run.last = start.index + 1 == start.count;
    ::SendMessageW(bar, PBM_SETPOS, 0, 0);
    // Which folder, above the run's status; the summary takes both lines.
    set_text(IDC_MAIN_STATUS, run_heading(start.index, start.count, *start.folder));
    set_text(IDC_MAIN_ARCHIVE, "");
    start.window = run.progress.get();
}

// Backs up the selected folders, or all of them, one after another.
void back_up_now() {
    if (const std::vector<std::size_t> chosen = selected_rows();
        chosen.size() == 1 && chosen[0] < window.rows.size() && window.rows[chosen[0]].missing) {
        offer_locate(chosen[0]);
        return;
    }
    window.backing_up = folders_to_back_up(window.rows, selected_rows());
    if (window.backing_up.empty()) return;
    window.runs.clear();
    window.results.clear();
    show_results();
    window.running = true;
    enable_buttons();
    ::SetFocus(::GetDlgItem(window.dialog, IDC_MAIN_ABORT));
    if (!start_backup_thread(window.dialog, window.backing_up.front(), back_up_folders)) {
        window.running = false;
        enable_buttons();
    }
}

// Restore…: the restore window at the backups of the one folder pointed at,
// or of the first folder when none is.
void open_restore_window() {
    if (window.rows.empty()) return;
    const std::vector<std::size_t> chosen = selected_rows();
    const std::size_t row = chosen.size() == 1 && chosen[0] < window.rows.size() ? chosen[0] : 0;
    run_win32_restore_window(window.instance, window.dialog, window.rows[row].folder);
}

void open_last_backup() {
    const std::optional<std::string> archive = chosen_archive();
    if (!archive) return;
    // The system's handler for zip files: Explorer's compressed folders, or
    // whatever the user chose. Where none is set, the window says so in the
    // words Linux uses, rather than the system's box of its own.
    const std::wstring path = platform::widen(*archive);
    SHELLEXECUTEINFOW open{};
    open.cbSize = sizeof(open);
    open.fMask = SEE_MASK_FLAG_NO_UI;
    open.hwnd = window.dialog;
    open.lpVerb = L"open";
    open.lpFile = path.c_str();
    open.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&open)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_NO_ASSOCIATION || reinterpret_cast<INT_PTR>(open.hInstApp) == SE_ERR_NOASSOC) {
            say(no_program_message(Opened::zip_file));
        } else if (error != ERROR_CANCELLED) {
            // Cancelled: the user closed the choice of a program.
            say("Cannot open " + *archive + ": " + platform::system_words(error));
        }
    }
}

// The schedule's controls. "every [day|week] on [weekday] at [HH:MM]".
constexpr const wchar_t* kEvery[] = {L"day", L"week"};
constexpr const wchar_t* kWeekdays[] = {L"Monday", L"Tuesday",  L"Wednesday", L"Thursday",
                                        L"Friday", L"Saturday", L"Sunday"};
constexpr const char* kTimeHint = "Type the time as hours and minutes on the 24-hour clock, for example 14:30.";
// What the controls offer until the user has chosen.
constexpr Schedule kFirstSchedule{Every::day, 0, 12, 0};

std::string control_text(int id) {
    HWND control = ::GetDlgItem(window.dialog, id);
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return platform::narrow(text);
}

std::string two_digits(int n) {
    return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

void show_schedule(const Schedule& shown, bool on) {
    window.showing_schedule = true;
    ::SendDlgItemMessageW(window.dialog, IDC_SCHEDULE_ON, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    ::SendDlgItemMessageW(window.dialog, IDC_SCHEDULE_EVERY, CB_SETCURSEL, shown.every == Every::week ? 1 : 0, 0);
    ::SendDlgItemMessageW(window.dialog, IDC_SCHEDULE_DAY, CB_SETCURSEL, shown.weekday, 0);
    set_text(IDC_SCHEDULE_TIME, two_digits(shown.hour) + ":" + two_digits(shown.minute));
    // A day is chosen only for a weekly backup.
    ::EnableWindow(::GetDlgItem(window.dialog, IDC_SCHEDULE_DAY), shown.every == Every::week);
    window.showing_schedule = false;
}

// The schedule the controls say; nothing while the time cannot be read.
std::optional<Schedule> schedule_in_controls() {
    const bool weekly = ::SendDlgItemMessageW(window.dialog, IDC_SCHEDULE_EVERY, CB_GETCURSEL, 0, 0) == 1;
    const LRESULT day = ::SendDlgItemMessageW(window.dialog, IDC_SCHEDULE_DAY, CB_GETCURSEL, 0, 0);
    // The setting's reading of a time, so that the window takes what the
    // setting takes.
    std::optional<Schedule> when = parse_schedule("daily " + control_text(IDC_SCHEDULE_TIME));
    if (when && weekly) {
        when->every = Every::week;
        when->weekday = day < 0 ? 0 : static_cast<int>(day);
    }
    return when;
}

bool schedule_ticked() {
    return ::SendDlgItemMessageW(window.dialog, IDC_SCHEDULE_ON, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// The note under the controls, as the Linux window says it.
void show_schedule_note() { set_text(IDC_SCHEDULE_NOTE, automatic_backups_note(window.automatic_backups)); }

// The schedule in force as the window opens, given to the system again;
// the status line says what went wrong.
void read_schedule() {
    window.automatic_backups = load_automatic_backups(platform::current(), system_schedule());
    const std::optional<Schedule>& stored = window.automatic_backups.schedule;
    if (!window.automatic_backups.message.empty()) set_text(IDC_MAIN_STATUS, window.automatic_backups.message);
    show_schedule(stored.value_or(kFirstSchedule), stored.has_value());
    show_schedule_note();
}

// Registers the schedule the controls say, or removes it when the box is
// not ticked; the box then shows what is in force.
void apply_schedule() {
    if (window.showing_schedule) return;
    std::optional<Schedule> wanted;
    if (schedule_ticked()) {
        wanted = schedule_in_controls();
        if (!wanted) {
            // Ticked with a time that does not read: nothing is registered,
            // and the box must not say otherwise.
            if (!window.automatic_backups.schedule && ::GetFocus() != ::GetDlgItem(window.dialog, IDC_SCHEDULE_TIME)) {
                ::SendDlgItemMessageW(window.dialog, IDC_SCHEDULE_ON, BM_SETCHECK, BST_UNCHECKED, 0);
                set_text(IDC_MAIN_STATUS, kTimeHint);
            }
            return;  // the time is being typed; said when the field is left
        }
    }
    // The Task Scheduler may take a few seconds: the box says meanwhile
    // that it is being done, and takes no second click.
    HWND box = ::GetDlgItem(window.dialog, IDC_SCHEDULE_ON);
    set_text(IDC_SCHEDULE_NOTE, kSettingUpAutomaticBackups);
    const bool had_focus = ::GetFocus() == box;
    ::EnableWindow(box, FALSE);
    ::UpdateWindow(window.dialog);
    HCURSOR before = ::SetCursor(::LoadCursorW(nullptr, MAKEINTRESOURCEW(32514)));  // IDC_WAIT
    window.automatic_backups = apply_automatic_backups(platform::current(), system_schedule(), window.automatic_backups,
                                                       wanted);
    ::SetCursor(before);
    ::EnableWindow(box, TRUE);
    if (had_focus) ::SetFocus(box);
    const std::optional<Schedule>& now = window.automatic_backups.schedule;
    show_schedule_note();
    if (!window.automatic_backups.message.empty()) say(window.automatic_backups.message);
    if (now != wanted) show_schedule(now ? *now : *wanted, now.has_value());
}

// A time that cannot be read goes back to the one in force, and says why.
void time_left() {
    if (schedule_in_controls()) return;
    const Schedule shown = window.automatic_backups.schedule.value_or(kFirstSchedule);
    set_text(IDC_MAIN_STATUS, kTimeHint);
    window.showing_schedule = true;
    set_text(IDC_SCHEDULE_TIME, two_digits(shown.hour) + ":" + two_digits(shown.minute));
    window.showing_schedule = false;
}

void fill_schedule_controls() {
    for (const wchar_t* every : kEvery) {
        ::SendDlgItemMessageW(window.dialog, IDC_SCHEDULE_EVERY, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(every));
    }
    for (const wchar_t* day : kWeekdays) {
        ::SendDlgItemMessageW(window.dialog, IDC_SCHEDULE_DAY, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(day));
    }
    ::SendDlgItemMessageW(window.dialog, IDC_SCHEDULE_TIME, EM_SETLIMITTEXT, 5, 0);
    read_schedule();
    ::SendDlgItemMessageW(window.dialog, IDC_REMINDER_DAYS, EM_SETLIMITTEXT, 3, 0);
    window.showing_reminder = true;
    set_text(IDC_REMINDER_DAYS, std::to_string(reminder_days(platform::current())));
    window.showing_reminder = false;
}

// The ReminderDays setting follows the field as soon as it reads as a count
// of days, and the list's reminders with it.
void reminder_changed() {
    if (window.showing_reminder) return;
    // Emptied while a number is typed: nothing yet.
    const std::string text = control_text(IDC_REMINDER_DAYS);
    const std::optional<unsigned> days = text.empty() ? std::nullopt : parse_reminder_days(text);
    if (!days) return;
    if (const std::string problem = save_reminder_days(platform::current(), *days); !problem.empty()) {
        say(problem);
        return;
    }
    fill_list();
}

// A field left empty goes back to what the setting holds.
void reminder_left() {
    if (!control_text(IDC_REMINDER_DAYS).empty()) return;
    window.showing_reminder = true;
    set_text(IDC_REMINDER_DAYS, std::to_string(reminder_days(platform::current())));
    window.showing_reminder = false;
}

template <std::size_t N>
void set_column_widths(HWND list, const Column (&columns)[N]) {
    for (int i = 0; i < static_cast<int>(N); ++i) {
        RECT units{0, 0, columns[i].width, 8};
        ::MapDialogRect(window.dialog, &units);
        ListView_SetColumnWidth(list, i, units.right);
    }
}

void set_column_widths() {
    set_column_widths(window.list, kColumns);
    set_column_widths(window.past_runs, kRunColumns);
}

template <std::size_t N>
void add_columns(HWND list, const Column (&columns)[N]) {
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    for (int i = 0; i < static_cast<int>(N); ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_FMT | LVCF_SUBITEM;
        column.fmt = columns[i].format;
        column.pszText = const_cast<wchar_t*>(columns[i].heading);
        column.iSubItem = i;
        ::SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
}

// The folder a notification was about, selected and in view; what its
// last run said follows over the window once it shows.
void show_notice() {
    if (window.notice_folder.empty() && window.notice_message.empty()) return;
    platform::Platform& os = platform::current();
    if (const auto index = find_remembered_folder(window.folders, os.normalize_source_path(window.notice_folder))) {
        ListView_SetItemState(window.list, -1, 0, LVIS_SELECTED);
        ListView_SetItemState(window.list, static_cast<int>(*index), LVIS_SELECTED | LVIS_FOCUSED,
                              LVIS_SELECTED | LVIS_FOCUSED);
        ListView_EnsureVisible(window.list, static_cast<int>(*index), FALSE);
    }
    enable_buttons();
    ::PostMessageW(window.dialog, kTellNotice, 0, 0);
}

// The run's own words, from the log of runs, where it has them; else what
// the notification said.
std::string notice_text() {
    if (!window.notice_folder.empty()) {
        std::string notice = last_run_notice(read_run_log(platform::current()), window.notice_folder);
        if (!notice.empty()) return notice;
    }
    return window.notice_message;
}

void initialise(HWND dialog) {
    window.dialog = dialog;
    ::SetPropW(dialog, kMainWindowProperty, reinterpret_cast<HANDLE>(1));
    window.list = ::GetDlgItem(dialog, IDC_MAIN_LIST);
    // Each icon at the size the system draws it at its scale, rather than
    // one image stretched.
    for (const auto& [kind, width, height] :
         {std::tuple{ICON_BIG, SM_CXICON, SM_CYICON}, std::tuple{ICON_SMALL, SM_CXSMICON, SM_CYSMICON}}) {
        HANDLE icon = ::LoadImageW(window.instance, MAKEINTRESOURCEW(IDI_TOVIK_BACKUP), IMAGE_ICON,
                                   ::GetSystemMetrics(width), ::GetSystemMetrics(height), LR_DEFAULTCOLOR);
        ::SendMessageW(dialog, WM_SETICON, kind, reinterpret_cast<LPARAM>(icon));
    }
    window.past_runs = ::GetDlgItem(dialog, IDC_PAST_RUNS);
    add_columns(window.list, kColumns);
    ListView_SetExtendedListViewStyle(window.list, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_INFOTIP);
    add_columns(window.past_runs, kRunColumns);
    set_column_widths();
    ::DragAcceptFiles(dialog, TRUE);
    ::SetTimer(dialog, kRefreshTimer, kRefreshMs, nullptr);
    ::SetTimer(dialog, kLiveTimer, kLiveMs, nullptr);
    read_folders();
    show_results();
    fill_schedule_controls();
    show_notice();
    if (!is_folder_chosen(load_settings(platform::current()).values.folder)) {
        ::PostMessageW(dialog, kAskForFolder, 0, 0);
    }
}

INT_PTR CALLBACK main_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG: initialise(dialog); return TRUE;
        case kTellNotice: {
            ::ShowWindow(dialog, SW_SHOW);
            const std::string text = notice_text();
            if (!text.empty()) say(text);
            return TRUE;
        }
        case WM_COPYDATA: {
            // Another start of the program: this window comes to the front,
            // at the folder it names.
            const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            if (copy->dwData != kShowFolderData) return FALSE;
            const std::string data(static_cast<const char*>(copy->lpData), copy->cbData);
            const std::size_t nul = data.find('\0');
            window.notice_folder = data.substr(0, nul);
            window.notice_message = nul == std::string::npos ? "" : data.substr(nul + 1);
            if (::IsIconic(dialog)) ::ShowWindow(dialog, SW_RESTORE);
            // A settings window or a message open over it comes with it.
            ::SetForegroundWindow(::GetLastActivePopup(dialog));
            show_notice();
            ::SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
            return TRUE;
        }
        case kAskForFolder:
            // The dialog box shows itself only once its queue is empty: the
            // settings window goes over it, not in its place.
            ::ShowWindow(dialog, SW_SHOW);
            run_win32_settings_dialog(window.instance, dialog, kMessageSetFolder);
            fill_list();
            return TRUE;
        case WM_DPICHANGED:
            // The dialog scales itself and its font; the columns, in
            // pixels, follow once it has.
            ::PostMessageW(dialog, kRescale, 0, 0);
            return FALSE;
        case kRescale: set_column_widths(); return TRUE;
        case WM_DROPFILES:
            if (window.running) {
                ::DragFinish(reinterpret_cast<HDROP>(wparam));
            } else {
                add_dropped(reinterpret_cast<HDROP>(wparam));
            }
            return TRUE;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lparam);
            if (header->idFrom != IDC_MAIN_LIST) return FALSE;
            if (header->code == LVN_ITEMCHANGED) enable_buttons();
            // The row's last run whole, with its time, where its column cuts it.
            if (header->code == LVN_GETINFOTIPW) put_last_run_tip(*reinterpret_cast<NMLVGETINFOTIPW*>(lparam));
            if (header->code == LVN_KEYDOWN && reinterpret_cast<const NMLVKEYDOWN*>(lparam)->wVKey == VK_DELETE &&
                !window.running) {
                remove_selected();
            }
            return TRUE;
        }
        case WM_TIMER:
            if (wparam == kLiveTimer) {
                look_for_runs();
                return TRUE;
            }
            // Once the summary shows, it stays.
            if (window.running && !window.runs.empty() && !window.runs.back().summary) {
                window.runs.back().progress->refresh(IDC_MAIN_ARCHIVE);
            }
            return TRUE;
        case kMsgShowSummary: {
            const auto& summary = *reinterpret_cast<const RunSummary*>(lparam);
            window.runs.back().progress->refresh(IDC_MAIN_ARCHIVE);  // the bar as it ended
            window.runs.back().summary = summary;
            set_text(IDC_MAIN_STATUS, summary_text(summary));
            set_text(IDC_MAIN_ARCHIVE, summary.archive);
            // The archive is on the disk.
            fill_list();
            return TRUE;
        }
        case kRunStarting: run_starting(*reinterpret_cast<RunStart*>(lparam)); return TRUE;
        case kFolderEnded:
            folder_ended(*reinterpret_cast<const std::string*>(lparam), static_cast<RunOutcome>(wparam));
            return TRUE;
        case kMsgRunFinished: {
            // The summary, when there is one, stays in the status line; a
            // run that failed has said why in a message.
            const Run& run = window.runs.back();
            if (!run.summary) {
                set_text(IDC_MAIN_STATUS, "");
                set_text(IDC_MAIN_ARCHIVE, "");
            }
            fill_list();
            // The last summary line goes out once the window is ready for
            // more, so that a script reading it finds the window as it is
            // after the whole backup.
            if (run.summary && !run.last) write_summary_to_standard_error(*run.summary);
            return TRUE;
        }
        case kAllFinished:
            window.running = false;
            // Nothing says "Backing up" any more: how many folders ended how,
            // above each one's line.
            set_text(IDC_MAIN_STATUS, window.results.empty() ? "" : results_heading(window.results));
            set_text(IDC_MAIN_ARCHIVE, "");
            ::SendDlgItemMessageW(dialog, IDC_MAIN_PROGRESS, PBM_SETPOS, 0, 0);
            fill_list();
            enable_buttons();
            if (!window.runs.empty() && window.runs.back().last && window.runs.back().summary) {
                write_summary_to_standard_error(*window.runs.back().summary);
            }
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
                case IDC_BACK_UP_NOW:
                    if (!window.running) back_up_now();
                    return TRUE;
                case IDC_ADD_FOLDER:
                    if (!window.running) add_folder_from_picker();
                    return TRUE;
                case IDC_REMOVE:
                    if (!window.running) remove_selected();
                    return TRUE;
                case IDC_OPEN_LAST: open_last_backup(); return TRUE;
                case IDC_MAIN_RESTORE: open_restore_window(); return TRUE;
                case IDC_SHOW_IN_FOLDER:
                    if (auto archive = chosen_archive()) show_in_explorer(*archive);
                    return TRUE;
                case IDC_SETTINGS:
                    if (window.running) return TRUE;
                    run_win32_settings_dialog(window.instance, dialog, "");
                    fill_list();
                    return TRUE;
                case IDC_SCHEDULE_ON: apply_schedule(); return TRUE;
                case IDC_SCHEDULE_EVERY:
                case IDC_SCHEDULE_DAY:
                    if (HIWORD(wparam) == CBN_SELCHANGE) {
                        ::EnableWindow(::GetDlgItem(dialog, IDC_SCHEDULE_DAY),
                                       ::SendDlgItemMessageW(dialog, IDC_SCHEDULE_EVERY, CB_GETCURSEL, 0, 0) == 1);
                        apply_schedule();
                    }
                    return TRUE;
                case IDC_SCHEDULE_TIME:
                    if (HIWORD(wparam) == EN_CHANGE) apply_schedule();
                    if (HIWORD(wparam) == EN_KILLFOCUS) time_left();
                    return TRUE;
                case IDC_REMINDER_DAYS:
                    if (HIWORD(wparam) == EN_CHANGE) reminder_changed();
                    if (HIWORD(wparam) == EN_KILLFOCUS) reminder_left();
                    return TRUE;
                case IDC_MAIN_ABORT:
                    // The folders after it are not backed up either.
                    if (window.running && !window.runs.empty()) window.runs.back().progress->request_abort();
                    return TRUE;
                case IDCANCEL:
                    // Closing mid-run would leave a half-written archive behind.
                    if (!window.running) ::EndDialog(dialog, 0);
                    return TRUE;
                default: return FALSE;
            }
        case WM_DESTROY:
            ::RemovePropW(dialog, kMainWindowProperty);
            ::KillTimer(dialog, kLiveTimer);
            ::KillTimer(dialog, kRefreshTimer);
            return FALSE;
        default: return FALSE;
    }
}

// One main window for each user of a session: the name of what says that
// one is open or opening.
std::wstring main_window_mutex_name() {
    std::wstring user(257, L'\0');
    DWORD size = static_cast<DWORD>(user.size());
    user.resize(::GetUserNameW(user.data(), &size) && size > 0 ? size - 1 : 0);
    return L"Local\\" TOVIK_PRODUCT_NAME " main window " + user;
}

BOOL CALLBACK take_main_window(HWND candidate, LPARAM found) {
    if (::GetPropW(candidate, kMainWindowProperty) == nullptr) return TRUE;
    *reinterpret_cast<HWND*>(found) = candidate;
    return FALSE;
}

// Hands `folder` and `message` to the main window that is open, or being
// opened by another start a moment earlier; false when none comes.
bool show_in_open_window(const std::string& folder, const std::string& message) {
    constexpr int kLooks = 100;
    constexpr DWORD kBetweenLooksMs = 100;
    constexpr UINT kAnswerMs = 10000;
    HWND open = nullptr;
    for (int look = 0; look < kLooks && open == nullptr; ++look) {
        if (look != 0) ::Sleep(kBetweenLooksMs);
        ::EnumWindows(take_main_window, reinterpret_cast<LPARAM>(&open));
    }
    if (open == nullptr) return false;
    // The window that is brought forward is that process's, which may
    // come to the front only when this one, the user's, lets it.
    DWORD owner = 0;
    ::GetWindowThreadProcessId(open, &owner);
    ::AllowSetForegroundWindow(owner);
    std::string data = folder;
    data += '\0';
    data += message;
    COPYDATASTRUCT copy{kShowFolderData, static_cast<DWORD>(data.size()), data.data()};
    DWORD_PTR answer = 0;
    return ::SendMessageTimeoutW(open, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), SMTO_ABORTIFHUNG, kAnswerMs,
                                 &answer) != 0;
}

}  // namespace

int run_win32_main_window(HINSTANCE instance, const std::string& folder, const std::string& message) {
    // Held while the window is open: a second start shows this one instead.
    HANDLE one_window = ::CreateMutexW(nullptr, FALSE, main_window_mutex_name().c_str());
    if (one_window != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS && show_in_open_window(folder, message)) {
        ::CloseHandle(one_window);
        return 0;
    }
    window = MainWindow{};
    window.notice_folder = folder;
    window.notice_message = message;
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                  ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    window.instance = instance;
    const INT_PTR result = ::DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, main_procedure, 0);
    if (result == -1) {
        const DWORD error = ::GetLastError();
        ::MessageBoxW(nullptr, platform::widen("Cannot show the main window: " + platform::system_words(error)).c_str(),
                      platform::widen(TOVIK_PRODUCT_NAME).c_str(), MB_ICONWARNING);
        if (one_window != nullptr) ::CloseHandle(one_window);
        return 1;
    }
    if (one_window != nullptr) ::CloseHandle(one_window);
    return 0;
}

}  // namespace tovik
