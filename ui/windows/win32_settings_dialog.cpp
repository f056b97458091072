#include "ui/windows/win32_settings_dialog.h"

#include <commctrl.h>

#include <array>
#include <cstdio>

#include "app/settings_form.h"
#include "platform/platform.h"
#include "platform/win32/wide.h"
#include "resources/product.h"
#include "resources/resource_ids.h"
#include "ui/windows/win32_folder_picker.h"
#include "ui/windows/win32_task_dialog.h"

namespace tovik {

namespace {

constexpr COLORREF kProblemColor = RGB(0xC0, 0x1C, 0x28);
// Hides the passwords again after they were shown; sending 0 in its place makes an edit control
// show its text.
constexpr wchar_t kPasswordCharacter = L'\x25CF';

// Each field that Save can find fault with, its control, the line that says
// so, and the help whose place that line takes (0: none).
struct ProblemLine {
    FormField field;
    int control;
    int line;
    int help;
};
constexpr std::array<ProblemLine, 8> kProblemLines{{
    {FormField::folder, IDC_FOLDER, IDC_FOLDER_PROBLEM, 0},
    {FormField::password, IDC_PASSWORD, IDC_PASSWORD_PROBLEM, 0},
    {FormField::confirm, IDC_CONFIRM, IDC_CONFIRM_PROBLEM, 0},
    {FormField::exclude, IDC_EXCLUDE, IDC_EXCLUDE_PROBLEM, IDC_EXCLUDE_HELP},
    {FormField::include, IDC_INCLUDE, IDC_INCLUDE_PROBLEM, IDC_INCLUDE_HELP},
    {FormField::exclude_folders, IDC_EXCLUDE_FOLDERS, IDC_EXCLUDE_FOLDERS_PROBLEM, IDC_EXCLUDE_FOLDERS_HELP},
    {FormField::keep, IDC_KEEP, IDC_KEEP_PROBLEM, 0},
    {FormField::keep_months, IDC_KEEP_MONTHS, IDC_KEEP_MONTHS_PROBLEM, 0},
}};

// Keep's choices, each with the count it is typed with (0: none).
struct KeepButton {
    KeepChoice choice;
    int button;
    int count;
};
constexpr std::array<KeepButton, 3> kKeepButtons{{
    {KeepChoice::all, IDC_KEEP_ALL, 0},
    {KeepChoice::newest, IDC_KEEP_NEWEST, IDC_KEEP},
    {KeepChoice::by_age, IDC_KEEP_BY_AGE, IDC_KEEP_MONTHS},
}};

struct DialogState {
    std::string notice;
    bool saved = false;
    // What the form could not show, for Save to leave as it is stored.
    std::vector<UnshownValue> unshown = {};
    // What Save found wrong and the fields still say.
    std::vector<FieldProblem> shown = {};
};

// Posted once the dialog is up: the notice line has no room for what the
// form could not show.
constexpr UINT kShowUnshown = WM_APP + 1;

// The buffer has room for the terminating null that GetWindowTextW writes, and is then cut to the
// count it returns, which leaves the null out: "abc" gives a length of 3, a buffer of 4 and a
// result of 3. An empty field gives an empty string.
std::string field_text(HWND dialog, int id) {
    HWND control = ::GetDlgItem(dialog, id);
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return platform::narrow(text);
}

// A single-line edit control answers this with EN_CHANGE, as if the user had typed, so the default
// branch of WM_COMMAND may run during the call.
void set_field_text(HWND dialog, int id, const std::string& text) {
    ::SetDlgItemTextW(dialog, id, platform::widen(text).c_str());
}

// What is wrong with a field, or its help when nothing is, in the one place.
void set_problem(HWND dialog, const ProblemLine& entry, const std::string& text) {
    set_field_text(dialog, entry.line, text);
    // Without a help text the line has its place to itself and may stay visible while empty;
    // otherwise exactly one of the two is shown.
    if (entry.help == 0) return;
    ::ShowWindow(::GetDlgItem(dialog, entry.line), text.empty() ? SW_HIDE : SW_SHOW);
    ::ShowWindow(::GetDlgItem(dialog, entry.help), text.empty() ? SW_SHOW : SW_HIDE);
}

void show_problems(HWND dialog, DialogState& state, std::vector<FieldProblem> problems) {
    state.shown = std::move(problems);
    for (const ProblemLine& entry : kProblemLines) {
        std::string text;
        for (const FieldProblem& problem : state.shown) {
            if (problem.field == entry.field && text.empty()) text = problem.text;
        }
        set_problem(dialog, entry, text);
    }
}

// Without a password nothing is encrypted: the choice means nothing then.
void password_changed(HWND dialog) {
    const BOOL has_password = ::GetWindowTextLengthW(::GetDlgItem(dialog, IDC_PASSWORD)) > 0;
    // Disabling leaves the check marks alone, so form_of() still reads the choice, and it is there
    // again once a password is typed.
    for (int id : {IDC_ZIPCRYPTO, IDC_ZIPCRYPTO_HELP, IDC_AES, IDC_AES_HELP}) {
        ::EnableWindow(::GetDlgItem(dialog, id), has_password);
    }
}

// Each count can be typed in only while its choice is chosen.
void keep_chosen(HWND dialog, KeepChoice chosen) {
    for (const KeepButton& entry : kKeepButtons) {
        if (entry.count != 0) ::EnableWindow(::GetDlgItem(dialog, entry.count), entry.choice == chosen);
    }
}

KeepChoice chosen_keep(HWND dialog) {
    for (const KeepButton& entry : kKeepButtons) {
        if (::IsDlgButtonChecked(dialog, entry.button) == BST_CHECKED) return entry.choice;
    }
    return KeepChoice::all;
}

void fill(HWND dialog, const SettingsForm& form) {
    set_field_text(dialog, IDC_FOLDER, form.folder);
    set_field_text(dialog, IDC_PASSWORD, form.password);
    set_field_text(dialog, IDC_CONFIRM, form.confirm);
    // A stored value that is neither choice leaves both unchosen.
    ::CheckDlgButton(dialog, IDC_ZIPCRYPTO, form.encryption == Encryption::zip_crypto ? BST_CHECKED : BST_UNCHECKED);
    ::CheckDlgButton(dialog, IDC_AES, form.encryption == Encryption::aes256 ? BST_CHECKED : BST_UNCHECKED);
    set_field_text(dialog, IDC_EXCLUDE, form.exclude);
    set_field_text(dialog, IDC_INCLUDE, form.include);
    set_field_text(dialog, IDC_EXCLUDE_FOLDERS, form.exclude_folders);
    ::CheckDlgButton(dialog, IDC_DOT_FOLDERS, form.dot_folders ? BST_CHECKED : BST_UNCHECKED);
    const KeepChoice keep = keep_choice(form.keep);
    for (const KeepButton& entry : kKeepButtons) {
        if (entry.choice == keep) ::CheckRadioButton(dialog, IDC_KEEP_ALL, IDC_KEEP_BY_AGE, entry.button);
    }
    set_field_text(dialog, IDC_KEEP, keep == KeepChoice::newest ? form.keep : "");
    set_field_text(dialog, IDC_KEEP_MONTHS, form.keep_months);
    keep_chosen(dialog, keep);
    ::CheckDlgButton(dialog, IDC_VERIFY, form.verify ? BST_CHECKED : BST_UNCHECKED);
    password_changed(dialog);
}

// A choice chosen by its access key (Alt held) takes the focus on into its
// count, ready to be typed; chosen by the arrow keys or the mouse, the
// focus stays on it.
void keep_clicked(HWND dialog, int button) {
    for (const KeepButton& entry : kKeepButtons) {
        if (entry.button != button) continue;
        keep_chosen(dialog, entry.choice);
        if (entry.count != 0 && ::GetKeyState(VK_MENU) < 0) {
            ::PostMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(::GetDlgItem(dialog, entry.count)), TRUE);
        }
    }
}

SettingsForm form_of(HWND dialog, const DialogState& state) {
    SettingsForm form;
    form.unshown = state.unshown;
    form.folder = field_text(dialog, IDC_FOLDER);
    form.password = field_text(dialog, IDC_PASSWORD);
    form.confirm = field_text(dialog, IDC_CONFIRM);
    if (::IsDlgButtonChecked(dialog, IDC_AES) == BST_CHECKED) {
        form.encryption = Encryption::aes256;
    } else if (::IsDlgButtonChecked(dialog, IDC_ZIPCRYPTO) != BST_CHECKED) {
        form.encryption.reset();
    }
    form.exclude = field_text(dialog, IDC_EXCLUDE);
    form.include = field_text(dialog, IDC_INCLUDE);
    form.exclude_folders = field_text(dialog, IDC_EXCLUDE_FOLDERS);
    form.dot_folders = ::IsDlgButtonChecked(dialog, IDC_DOT_FOLDERS) == BST_CHECKED;
    form.keep = keep_of_choice(chosen_keep(dialog), field_text(dialog, IDC_KEEP));
    form.keep_months = field_text(dialog, IDC_KEEP_MONTHS);
    form.verify = ::IsDlgButtonChecked(dialog, IDC_VERIFY) == BST_CHECKED;
    return form;
}

// A change to a field takes its problem away, and any other's it mended.
void field_changed(HWND dialog, DialogState& state, FormField field) {
    if (state.shown.empty()) return;
    show_problems(dialog, state,
                  problems_after_change(platform::current(), form_of(dialog, state), state.shown, field));
}

// The system's folder picker; the folder typed so far is where it starts.
void browse(HWND dialog, DialogState& state) {
    const auto picked = pick_win32_folder(dialog, kFolderChooserTitle, field_text(dialog, IDC_FOLDER));
    if (!picked) return;
    ::SetDlgItemTextW(dialog, IDC_FOLDER, platform::widen(*picked).c_str());
    // The folder chosen may be the one typed, now made in the picker: the
    // text is the same, and no edit need tell of a change.
    field_changed(dialog, state, FormField::folder);
}

enum class FolderAnswer { create, choose_another, closed };

FolderAnswer ask_create_folder(HWND dialog, const std::string& text) {
    TaskQuestion question;
    question.owner = dialog;
    question.title = TOVIK_SETTINGS_TITLE;
    question.text = text;
    question.buttons = {{IDC_CREATE_FOLDER, kCreateFolderAnswer}, {IDC_CHOOSE_ANOTHER, kChooseAnotherAnswer}};
    question.default_button = IDC_CREATE_FOLDER;
    const std::optional<TaskAnswer> answer = ask_task(question);
    if (!answer) return FolderAnswer::closed;
    return answer->pressed == IDC_CREATE_FOLDER    ? FolderAnswer::create
           : answer->pressed == IDC_CHOOSE_ANOTHER ? FolderAnswer::choose_another
                                                   : FolderAnswer::closed;
}

// Writes nothing until every field can be saved; each that cannot says why.
bool save(HWND dialog, DialogState& state) {
    platform::Platform& os = platform::current();
    SettingsForm form = form_of(dialog, state);
    // Where the system has a home folder "~" stands for, the path is checked
    // and saved as it is meant, and shown so.
    if (std::string folder = expanded_folder(os, form.folder); folder != form.folder) {
        form.folder = std::move(folder);
        set_field_text(dialog, IDC_FOLDER, form.folder);
    }
    if (const std::string question = missing_folder_question(os, form.folder); !question.empty()) {
        const FolderAnswer answer = ask_create_folder(dialog, question);
        if (answer == FolderAnswer::choose_another) browse(dialog, state);
        if (answer != FolderAnswer::create) return false;
        // Where it cannot be made, the checks below say it is missing, and Save waits.
        if (const platform::Done made = os.create_folder(form.folder); !made) {
            std::fprintf(stderr, TOVIK_PRODUCT_NAME ": %s: %s\n", form.folder.c_str(), made.reason().c_str());
        }
    }
    show_problems(dialog, state, check_settings_form(os, form));
    if (!state.shown.empty()) return false;
    if (const platform::Done saved = os.write_settings(settings_form_values(form)); !saved) {
        set_field_text(dialog, IDC_NOTICE, settings_not_saved_message(os, saved.reason()));
        return false;
    }
    return true;
}

INT_PTR CALLBACK settings_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG: {
            auto* state = reinterpret_cast<DialogState*>(lparam);
            ::SetWindowLongPtrW(dialog, DWLP_USER, lparam);
            set_field_text(dialog, IDC_NOTICE, state->notice);
            const SettingsForm stored = stored_settings_form(platform::current());
            state->unshown = stored.unshown;
            fill(dialog, stored);
            if (!stored.unshown.empty()) ::PostMessageW(dialog, kShowUnshown, 0, 0);
            ::SetFocus(::GetDlgItem(dialog, IDC_FOLDER));
            return FALSE;  // the focus is set
        }
        case kShowUnshown: {
            auto* state = reinterpret_cast<DialogState*>(::GetWindowLongPtrW(dialog, DWLP_USER));
            SettingsForm unshown;
            unshown.unshown = state->unshown;
            wchar_t title[256] = L"";
            ::GetWindowTextW(dialog, title, 256);
            ::MessageBoxW(dialog, platform::widen(unshown_notice(unshown)).c_str(), title, MB_OK | MB_ICONWARNING);
            return TRUE;
        }
        case WM_CTLCOLORSTATIC: {
            const int id = ::GetDlgCtrlID(reinterpret_cast<HWND>(lparam));
            for (const ProblemLine& entry : kProblemLines) {
                if (entry.line != id) continue;
                // What is wrong stands out; the dialog's own background stays.
                ::SetTextColor(reinterpret_cast<HDC>(wparam), kProblemColor);
                ::SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
                return reinterpret_cast<INT_PTR>(::GetSysColorBrush(COLOR_BTNFACE));
            }
            return FALSE;
        }
        case WM_COMMAND: {
            auto* state = reinterpret_cast<DialogState*>(::GetWindowLongPtrW(dialog, DWLP_USER));
            switch (LOWORD(wparam)) {
                case IDOK:
                    if (save(dialog, *state)) {
                        state->saved = true;
                        ::EndDialog(dialog, IDOK);
                    }
                    return TRUE;
                case IDCANCEL: ::EndDialog(dialog, IDCANCEL); return TRUE;
                case IDC_BROWSE: browse(dialog, *state); return TRUE;
                case IDC_SHOW: {
                    const bool shown = ::IsDlgButtonChecked(dialog, IDC_SHOW) == BST_CHECKED;
                    for (int id : {IDC_PASSWORD, IDC_CONFIRM}) {
                        HWND field = ::GetDlgItem(dialog, id);
                        ::SendMessageW(field, EM_SETPASSWORDCHAR, shown ? 0 : kPasswordCharacter, 0);
                        ::InvalidateRect(field, nullptr, TRUE);
                    }
                    return TRUE;
                }
                case IDC_KEEP_ALL:
                case IDC_KEEP_NEWEST:
                case IDC_KEEP_BY_AGE:
                    if (HIWORD(wparam) == BN_CLICKED) {
                        keep_clicked(dialog, LOWORD(wparam));
                        field_changed(dialog, *state, FormField::keep);
                    }
                    return TRUE;
                default:
                    if (HIWORD(wparam) != EN_CHANGE) return FALSE;
                    if (LOWORD(wparam) == IDC_PASSWORD) password_changed(dialog);
                    for (const ProblemLine& entry : kProblemLines) {
                        if (entry.control == LOWORD(wparam)) field_changed(dialog, *state, entry.field);
                    }
                    return TRUE;
            }
        }
        default: return FALSE;
    }
}

}  // namespace

bool run_win32_settings_dialog(HINSTANCE instance, HWND owner, const std::string& notice) {
    // DialogBoxParamW returns only after the dialog has ended, so a local is enough. Its result is
    // not needed: if the dialog cannot be created, `saved` is still false.
    DialogState state{notice};
    ::DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_SETTINGS), owner, settings_procedure,
                      reinterpret_cast<LPARAM>(&state));
    return state.saved;
}

}  // namespace tovik
