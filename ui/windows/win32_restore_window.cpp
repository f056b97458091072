#include "ui/windows/win32_restore_window.h"

#include <commctrl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/archive_name.h"
#include "app/printable.h"
#include "app/progress_text.h"
#include "app/restore.h"
#include "app/restore_view.h"
#include "app/settings.h"
#include "platform/win32/system_words.h"
#include "platform/win32/wide.h"
#include "resources/product.h"
#include "resources/resource_ids.h"
#include "ui/windows/win32_folder_picker.h"
#include "ui/windows/win32_task_dialog.h"

namespace tovik {

namespace {

constexpr uint32_t kBarRange = 1'000'000;
// Sent by the restore's thread: run the closure (LPARAM) on the window's
// thread and return when it has run.
constexpr UINT kOnWindowThread = WM_APP + 1;
// Posted by the restore's thread at its end, with its summary (LPARAM).
constexpr UINT kRestoreEnded = WM_APP + 2;

struct RestoreWindow {
    HWND dialog = nullptr;
    HWND backups_list = nullptr;
    HWND contents_list = nullptr;
    RestorePlace place;
    std::vector<BackupArchive> backups;
    std::vector<std::optional<BackupListing>> listings;
    std::size_t chosen = 0;
    std::string folder;  // the backup's folder shown, as BackupItem names it
    std::vector<BackupRow> rows;
    // The list shows a file's versions or a search's finds in place of the
    // folder's rows.
    bool showing_versions = false;
    std::vector<VersionRow> versions;
    std::atomic<bool> abort{false};
    bool running = false;
    bool close_when_done = false;
};

std::string text_of(HWND dialog, int id) {
    HWND control = ::GetDlgItem(dialog, id);
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return platform::narrow(text);
}

void set_text(HWND dialog, int id, const std::string& text) {
    ::SetDlgItemTextW(dialog, id, platform::widen(text).c_str());
}

void add_columns(HWND dialog, HWND list, std::initializer_list<std::pair<const wchar_t*, int>> columns) {
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    int i = 0;
    for (const auto& [heading, width] : columns) {
        RECT units{0, 0, width, 8};
        ::MapDialogRect(dialog, &units);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = const_cast<wchar_t*>(heading);
        column.cx = units.right;
        column.iSubItem = i;
        ::SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
        ++i;
    }
}

void add_row(HWND list, const std::vector<std::string>& cells) {
    std::wstring first = platform::widen(cells.empty() ? std::string() : cells[0]);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = ListView_GetItemCount(list);
    item.pszText = first.data();
    const int row = static_cast<int>(::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    for (std::size_t c = 1; c < cells.size(); ++c) {
        std::wstring text = platform::widen(cells[c]);
        LVITEMW cell{};
        cell.iSubItem = static_cast<int>(c);
        cell.pszText = text.data();
        ::SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&cell));
    }
}

std::vector<std::size_t> selected_rows(HWND list) {
    std::vector<std::size_t> found;
    for (int i = -1; (i = ListView_GetNextItem(list, i, LVNI_SELECTED)) >= 0;)
        found.push_back(static_cast<std::size_t>(i));
    return found;
}

const BackupListing* listing_of(RestoreWindow& w, std::size_t index) {
    if (index >= w.backups.size()) return nullptr;
    if (!w.listings[index]) w.listings[index] = list_backup(platform::current(), w.backups[index].path);
    return &*w.listings[index];
}

const BackupListing* chosen_listing(RestoreWindow& w) { return listing_of(w, w.chosen); }

std::vector<BackupListing> all_listings(RestoreWindow& w) {
    std::vector<BackupListing> all;
    for (std::size_t i = 0; i < w.backups.size(); ++i) all.push_back(*listing_of(w, i));
    return all;
}

void update_controls(RestoreWindow& w) {
    const bool idle = !w.running;
    const bool other = ::IsDlgButtonChecked(w.dialog, IDC_RESTORE_OTHER) == BST_CHECKED;
    ::EnableWindow(::GetDlgItem(w.dialog, IDC_RESTORE_BACKUPS), idle);
    ::EnableWindow(::GetDlgItem(w.dialog, IDC_RESTORE_CONTENTS), idle);
    ::EnableWindow(::GetDlgItem(w.dialog, IDC_RESTORE_UP), idle && (w.showing_versions || !w.folder.empty()));
    ::EnableWindow(::GetDlgItem(w.dialog, IDC_RESTORE_SEARCH), idle);
    ::EnableWindow(::GetDlgItem(w.dialog, IDC_RESTORE_FIND), idle && !w.backups.empty());
    ::EnableWindow(::GetDlgItem(w.dialog, IDC_RESTORE_VERSIONS), idle && !w.showing_versions);
    ::EnableWindow(::GetDlgItem(w.dialog, IDC_RESTORE_ORIGINAL), idle && !w.place.folder.empty());
    ::EnableWindow(::GetDlgItem(w.dialog, IDC_RESTORE_OTHER), idle);
    ::EnableWindow(::GetDlgItem(w.dialog, IDC_RESTORE_TARGET), idle && other);
    ::EnableWindow(::GetDlgItem(w.dialog, IDC_RESTORE_BROWSE), idle && other);
    ::EnableWindow(::GetDlgItem(w.dialog, IDC_RESTORE_GO), idle && w.chosen < w.backups.size());
    ::EnableWindow(::GetDlgItem(w.dialog, IDC_RESTORE_ABORT), w.running && !w.abort);
}

void show_contents(RestoreWindow& w) {
    ListView_DeleteAllItems(w.contents_list);
    w.showing_versions = false;
    w.rows.clear();
    std::string location = location_text(w.place.folder, w.folder);
    if (const BackupListing* listing = chosen_listing(w)) {
        if (listing->outcome != ListingOutcome::read) {
            location = "This backup cannot be read: " + listing->problem;
        } else {
            w.rows = folder_contents(*listing, w.folder);
        }
    }
    platform::Platform& os = platform::current();
    for (const BackupRow& row : w.rows) {
        const ContentRow shown = content_row(os, row);
        add_row(w.contents_list, {row.folder ? shown.name + "\\" : shown.name, shown.size, shown.modified});
    }
    set_text(w.dialog, IDC_RESTORE_LOCATION, location);
    update_controls(w);
}

void show_version_rows(RestoreWindow& w, const std::vector<FileVersion>& versions, const std::string& heading) {
    ListView_DeleteAllItems(w.contents_list);
    w.showing_versions = true;
    w.versions = version_rows(platform::current(), w.backups, versions);
    for (const VersionRow& row : w.versions) {
        add_row(w.contents_list, {row.path, row.size, row.modified,
                                  row.current.empty() ? row.backups : row.current + ", " + row.backups});
    }
    if (!w.versions.empty())
        ListView_SetItemState(w.contents_list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    set_text(w.dialog, IDC_RESTORE_LOCATION, heading);
    update_controls(w);
}

// Every version of the file `path` (as BackupItem names it) across the backups.
void show_versions(RestoreWindow& w, const std::string& path) {
    std::optional<std::string> current;
    if (!w.place.folder.empty()) current = disk_path(w.place.folder, path);
    const std::vector<FileVersion> versions = file_versions(platform::current(), all_listings(w), path, current);
    show_version_rows(w, versions, versions_heading(path, versions.size()));
}

void search(RestoreWindow& w) {
    const std::string text = text_of(w.dialog, IDC_RESTORE_SEARCH);
    if (text.empty()) {
        show_contents(w);
        return;
    }
    const std::vector<FileVersion> found = search_backups(all_listings(w), text);
    show_version_rows(w, found, found_heading(text, found.size()));
}

void load_place(RestoreWindow& w) {
    platform::Platform& os = platform::current();
    w.backups = place_backups(os, w.place);
    w.listings.assign(w.backups.size(), std::nullopt);
    std::string notice = w.place.problem;
    if (notice.empty() && w.backups.empty()) notice = "No backup of " + printable(w.place.folder) + " was found.";
    if (notice.empty()) notice = "Backups of " + printable(w.place.folder);
    set_text(w.dialog, IDC_RESTORE_NOTICE, notice);
    ::CheckRadioButton(w.dialog, IDC_RESTORE_ORIGINAL, IDC_RESTORE_OTHER,
                       w.place.folder.empty() ? IDC_RESTORE_OTHER : IDC_RESTORE_ORIGINAL);
    for (const BackupChoiceRow& row : backup_choice_rows(os, w.backups)) add_row(w.backups_list, {row.when, row.state});
    w.chosen = 0;
    if (!w.backups.empty())
        ListView_SetItemState(w.backups_list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    w.folder = w.place.file ? parent_folder(w.place.below) : w.place.below;
    if (const BackupListing* listing = chosen_listing(w)) {
        while (!w.folder.empty() && folder_contents(*listing, w.folder).empty()) w.folder = parent_folder(w.folder);
    }
    if (w.place.file) {
        show_versions(w, w.place.below);
    } else {
        show_contents(w);
    }
}

// A folder opens; a file shows its versions (as Versions does).
void open_selected(RestoreWindow& w) {
    if (w.showing_versions) return;
    const std::vector<std::size_t> chosen = selected_rows(w.contents_list);
    if (chosen.size() != 1 || chosen[0] >= w.rows.size()) return;
    if (!w.rows[chosen[0]].folder) {
        show_versions(w, w.rows[chosen[0]].path);
        return;
    }
    w.folder = w.rows[chosen[0]].path;
    show_contents(w);
}

void browse(RestoreWindow& w) {
    const auto picked = pick_win32_folder(w.dialog, kTargetChooserTitle, text_of(w.dialog, IDC_RESTORE_TARGET));
    if (picked) ::SetDlgItemTextW(w.dialog, IDC_RESTORE_TARGET, platform::widen(*picked).c_str());
}

// Replace, Keep both or Skip, and whether for all the others too.
ConflictAnswer ask_conflict(HWND dialog, const RestoreConflict& conflict) {
    const ConflictQuestion asked = conflict_question(platform::current(), conflict);
    TaskQuestion question;
    question.owner = dialog;
    question.title = kConflictTitle;
    question.instruction = asked.text;
    question.text = asked.detail;
    question.buttons = {{100, kReplaceChoice}, {101, kKeepBothChoice}, {102, kSkipChoice}};
    question.default_button = 101;
    question.verification = kForAllChoice;
    const std::optional<TaskAnswer> answer = ask_task(question);
    if (!answer) return {ConflictChoice::keep_both, false};
    const ConflictChoice choice = answer->pressed == 100   ? ConflictChoice::replace
                                  : answer->pressed == 102 ? ConflictChoice::skip
                                  : answer->pressed == 101 ? ConflictChoice::keep_both
                                                           : ConflictChoice::skip;
    return {choice, answer->verified};
}

struct PasswordQuestion {
    std::string question;
    std::optional<std::string> answer;
};

INT_PTR CALLBACK password_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* asked = reinterpret_cast<PasswordQuestion*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            ::SetWindowLongPtrW(dialog, DWLP_USER, lparam);
            set_text(dialog, IDC_RESTORE_PASSWORD_QUESTION, reinterpret_cast<PasswordQuestion*>(lparam)->question);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wparam) == IDOK) {
                const std::string typed = text_of(dialog, IDC_RESTORE_PASSWORD);
                if (!typed.empty()) asked->answer = typed;
                ::EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (LOWORD(wparam) == IDCANCEL) {
                ::EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        default: return FALSE;
    }
}

// On the restore's thread: `work` done on the window's.
void on_window_thread(HWND dialog, const std::function<void()>& work) {
    ::SendMessageW(dialog, kOnWindowThread, 0, reinterpret_cast<LPARAM>(&work));
}

struct RestoreJob {
    HWND dialog;
    RestoreRequest request;
};

DWORD WINAPI restore_worker(void* parameter) {
    std::unique_ptr<RestoreJob> job(static_cast<RestoreJob*>(parameter));
    auto* summary = new RestoreSummary(restore_backup(platform::current(), job->request));
    if (::PostMessageW(job->dialog, kRestoreEnded, 0, reinterpret_cast<LPARAM>(summary)) == 0) delete summary;
    return 0;
}

void start_restore(RestoreWindow& w) {
    if (w.running || w.chosen >= w.backups.size()) return;
    RestoreRequest request;
    if (w.showing_versions) {
        // One version: from the newest backup that holds it.
        const std::vector<std::size_t> chosen = selected_rows(w.contents_list);
        if (chosen.size() != 1 || chosen[0] >= w.versions.size()) return;
        const VersionRow& row = w.versions[chosen[0]];
        if (row.newest >= w.backups.size()) return;
        request.archive = w.backups[row.newest].path;
        request.paths = {row.path};
    } else {
        request.archive = w.backups[w.chosen].path;
        std::vector<std::string> selected;
        for (std::size_t index : selected_rows(w.contents_list)) {
            if (index < w.rows.size()) selected.push_back(w.rows[index].path);
        }
        request.paths = paths_to_restore(w.folder, selected);
    }
    if (::IsDlgButtonChecked(w.dialog, IDC_RESTORE_OTHER) == BST_CHECKED) {
        request.target = text_of(w.dialog, IDC_RESTORE_TARGET);
        if (request.target.empty()) {
            ::SetFocus(::GetDlgItem(w.dialog, IDC_RESTORE_TARGET));
            return;
        }
    } else {
        request.target = original_place(w.place);
    }
    const LoadedSettings settings = load_settings(platform::current());
    if (!settings.values.password.empty()) request.password = settings.values.password;
    request.abort = &w.abort;
    HWND dialog = w.dialog;
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
    request.ask = [dialog](const RestoreConflict& conflict) {
        ConflictAnswer answer{ConflictChoice::skip, false};
        on_window_thread(dialog, [&] { answer = ask_conflict(dialog, conflict); });
        return answer;
    };
    request.ask_password = [dialog, instance](const std::string& archive, int attempt) {
        PasswordQuestion asked{password_question(archive, attempt), std::nullopt};
        on_window_thread(dialog, [&] {
            ::DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_RESTORE_PASSWORD), dialog, password_procedure,
                              reinterpret_cast<LPARAM>(&asked));
        });
        return asked.answer;
    };
    const std::atomic<bool>* aborting = &w.abort;
    request.progress = [dialog, aborting](const RestoreProgress& progress) {
        on_window_thread(dialog, [&] {
            const ProgressSnapshot snapshot{progress.files_done, progress.files_total, progress.bytes_done,
                                            progress.bytes_total};
            ::SendDlgItemMessageW(dialog, IDC_RESTORE_PROGRESS, PBM_SETPOS, bar_position(snapshot, kBarRange), 0);
            // Once Abort is clicked the line says so until the restore ends.
            if (!aborting->load()) set_text(dialog, IDC_RESTORE_STATUS, restore_status_text(progress));
        });
    };
    w.abort = false;
    w.running = true;
    ::SendDlgItemMessageW(dialog, IDC_RESTORE_PROGRESS, PBM_SETRANGE32, 0, kBarRange);
    ::SendDlgItemMessageW(dialog, IDC_RESTORE_PROGRESS, PBM_SETPOS, 0, 0);
    set_text(dialog, IDC_RESTORE_STATUS, "Looking at what is there\xE2\x80\xA6");
    set_text(dialog, IDC_RESTORE_RESULT, "");
    update_controls(w);
    auto* job = new RestoreJob{dialog, std::move(request)};
    HANDLE worker = ::CreateThread(nullptr, 0, restore_worker, job, 0, nullptr);
    if (worker == nullptr) {
        const DWORD error = ::GetLastError();
        delete job;
        w.running = false;
        update_controls(w);
        set_text(dialog, IDC_RESTORE_STATUS, "The restore could not be started: " + platform::system_words(error));
        return;
    }
    ::CloseHandle(worker);
}

void restore_ended(RestoreWindow& w, std::unique_ptr<RestoreSummary> summary) {
    w.running = false;
    set_text(w.dialog, IDC_RESTORE_STATUS, restore_summary_text(*summary));
    std::string result = restore_result_text(*summary);
    // An edit control breaks lines at CR LF alone.
    std::string shown;
    for (const char c : result) {
        if (c == '\n') shown += '\r';
        shown += c;
    }
    set_text(w.dialog, IDC_RESTORE_RESULT, shown);
    // Also for whoever started the window with handles to write to.
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE) {
        std::string lines = TOVIK_PRODUCT_NAME ": " + printable(restore_summary_text(*summary)) + "\r\n";
        for (const std::string& line : restore_detail_lines(*summary)) {
            lines += TOVIK_PRODUCT_NAME ": " + printable(line) + "\r\n";
        }
        DWORD written = 0;
        ::WriteFile(error, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
    }
    update_controls(w);
    if (w.close_when_done) ::EndDialog(w.dialog, IDCANCEL);
}

INT_PTR CALLBACK restore_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* w = reinterpret_cast<RestoreWindow*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG: {
            w = reinterpret_cast<RestoreWindow*>(lparam);
            ::SetWindowLongPtrW(dialog, DWLP_USER, lparam);
            w->dialog = dialog;
            w->backups_list = ::GetDlgItem(dialog, IDC_RESTORE_BACKUPS);
            w->contents_list = ::GetDlgItem(dialog, IDC_RESTORE_CONTENTS);
            add_columns(dialog, w->backups_list, {{L"Made", 90}, {L"State", 45}});
            add_columns(dialog, w->contents_list,
                        {{L"Name", 130}, {L"Size", 60}, {L"Modified", 65}, {L"Backups", 120}});
            load_place(*w);
            ::SetFocus(w->contents_list);
            return FALSE;
        }
        case kOnWindowThread: (*reinterpret_cast<const std::function<void()>*>(lparam))(); return TRUE;
        case kRestoreEnded:
            restore_ended(*w, std::unique_ptr<RestoreSummary>(reinterpret_cast<RestoreSummary*>(lparam)));
            return TRUE;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lparam);
            if (header->idFrom == IDC_RESTORE_BACKUPS && header->code == LVN_ITEMCHANGED) {
                const auto* change = reinterpret_cast<const NMLISTVIEW*>(lparam);
                if ((change->uNewState & LVIS_SELECTED) != 0 && (change->uOldState & LVIS_SELECTED) == 0 &&
                    static_cast<std::size_t>(change->iItem) < w->backups.size()) {
                    w->chosen = static_cast<std::size_t>(change->iItem);
                    if (!w->showing_versions) show_contents(*w);
                }
            } else if (header->idFrom == IDC_RESTORE_CONTENTS &&
                       (header->code == NM_DBLCLK || header->code == LVN_ITEMACTIVATE)) {
                open_selected(*w);
            }
            return FALSE;
        }
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
                case IDC_RESTORE_UP:
                    // From a file's versions or a search's finds, back to the folder.
                    if (!w->showing_versions) w->folder = parent_folder(w->folder);
                    show_contents(*w);
                    return TRUE;
                case IDC_RESTORE_FIND: search(*w); return TRUE;
                case IDC_RESTORE_VERSIONS: {
                    const std::vector<std::size_t> chosen = selected_rows(w->contents_list);
                    if (chosen.size() == 1 && chosen[0] < w->rows.size() && !w->rows[chosen[0]].folder) {
                        show_versions(*w, w->rows[chosen[0]].path);
                    }
                    return TRUE;
                }
                case IDC_RESTORE_ORIGINAL:
                case IDC_RESTORE_OTHER: update_controls(*w); return TRUE;
                case IDC_RESTORE_BROWSE: browse(*w); return TRUE;
                case IDOK:
                    // Enter in the search field searches.
                    if (::GetFocus() == ::GetDlgItem(dialog, IDC_RESTORE_SEARCH)) {
                        search(*w);
                        return TRUE;
                    }
                    start_restore(*w);
                    return TRUE;
                case IDC_RESTORE_GO: start_restore(*w); return TRUE;
                case IDC_RESTORE_ABORT: {
                    w->abort = true;
                    set_text(dialog, IDC_RESTORE_STATUS, "Stopping\xE2\x80\xA6");
                    // Asked once; the keyboard goes on from Close.
                    HWND abort = ::GetDlgItem(dialog, IDC_RESTORE_ABORT);
                    if (::GetFocus() == abort) {
                        ::SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(::GetDlgItem(dialog, IDCANCEL)),
                                       TRUE);
                    }
                    update_controls(*w);
                    return TRUE;
                }
                case IDCANCEL:
                    // Closing while files are written stops the restore first.
                    if (w->running) {
                        w->close_when_done = true;
                        w->abort = true;
                        return TRUE;
                    }
                    ::EndDialog(dialog, IDCANCEL);
                    return TRUE;
                default: return FALSE;
            }
        default: return FALSE;
    }
}

}  // namespace

int run_win32_restore_window(HINSTANCE instance, HWND owner, const std::string& path) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    platform::Platform& os = platform::current();
    const LoadedSettings settings = load_settings(os);
    RestoreWindow window;
    window.place = window_place(os, settings.state == SettingsState::ready ? settings.values.folder : std::string(),
                                path);
    ::DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_RESTORE), owner, restore_procedure,
                      reinterpret_cast<LPARAM>(&window));
    return 0;
}

}  // namespace tovik
