// Test helper: drives a window of a running program as a user would,
// through its controls: the window "Tovik Backup settings" unless an argument
// names another. Waits for the window, then does each argument in turn:
//   window:TITLE=ID switches to the dialog of that title that holds
//                control ID (the main window is "Tovik Backup", as are
//                the progress window and the program's messages), waiting
//                for it
//   rows:ID      writes each row of list view ID, its columns between tabs
//   select:ID=R,R... selects the rows R of list view ID and no others
//   drop:PATH    drops PATH on the window, as Explorer does (WM_DROPFILES)
//   tab:N        presses Tab N times in the window; after each, writes the
//                focused control's ID, a tab and its name: its text, or
//                for one without text the label before it, as screen
//                readers name dialog controls
//   focus:ID     waits, within bounds, for control ID to have the focus
//                (a key pressed on the display reaches the program in its
//                own time), then writes the focused control as tab: does
//   set:ID=TEXT  puts TEXT into control ID (WM_SETTEXT)
//   click:ID     clicks control ID (BM_CLICK)
//   get:ID       writes control ID's text and a line feed to standard output
//   texts:       writes the text of each of the dialog's controls that has
//                one, a line each, in their order (for a dialog the system
//                makes, whose controls have no IDs of ours)
//   masked:ID    writes 1 when edit control ID hides what it holds, else 0
//   enabled:ID   writes 1 when control ID takes input, else 0
//   shown:ID     writes 1 when control ID is shown, else 0
//   checked:ID   writes 1 when check box ID is ticked, else 0
//   choose:ID=TEXT chooses the item TEXT of combo box ID, as a user's
//                choice does (CBN_SELCHANGE to the dialog)
//   post:ID      clicks control ID without waiting for what the click opens
//                (a modal dialog would hold a sent click until it closes)
// A control ID not found in the window is looked for in the dialogs nested
// in it (a setup's pages).
// Exits with 0, or 2 when the window does not appear or a control is missing.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>

#include <string>

namespace {

struct Wanted {
    const std::wstring* title;
    int control;  // 0: any
    HWND found;
};

BOOL CALLBACK take_if_wanted(HWND window, LPARAM argument) {
    auto* wanted = reinterpret_cast<Wanted*>(argument);
    wchar_t kind[16] = L"";
    ::GetClassNameW(window, kind, 16);
    std::wstring title(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    title.resize(static_cast<std::size_t>(::GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
    if (std::wstring(kind) != L"#32770" || title != *wanted->title) return TRUE;
    // A dialog is listed, with its title, while its controls are still being
    // created; it is shown once they all are and it is ready to be driven.
    if (!::IsWindowVisible(window)) return TRUE;
    if (wanted->control != 0 && ::GetDlgItem(window, wanted->control) == nullptr) return TRUE;
    wanted->found = window;
    return FALSE;
}

HWND find_dialog(const std::wstring& title, int control = 0) {
    // The program may still be starting: wait for its window, within bounds.
    for (int attempt = 0; attempt < 2400; ++attempt) {
        Wanted wanted{&title, control, nullptr};
        ::EnumWindows(take_if_wanted, reinterpret_cast<LPARAM>(&wanted));
        if (wanted.found != nullptr) return wanted.found;
        ::Sleep(50);
    }
    return nullptr;
}

// Memory in the program's process, for the messages whose pointers the
// program reads in its own address space.
class Remote {
public:
    Remote(HWND window, std::size_t size) : size_(size) {
        DWORD id = 0;
        ::GetWindowThreadProcessId(window, &id);
        process_ = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, id);
        at_ = ::VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
    // The program frees a drop itself; everything else is freed here.
    void keep() { kept_ = true; }
    ~Remote() {
        if (!kept_) ::VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
        ::CloseHandle(process_);
    }
    void* at() const { return at_; }
    void write(std::size_t offset, const void* data, std::size_t size) {
        ::WriteProcessMemory(process_, static_cast<char*>(at_) + offset, data, size, nullptr);
    }
    void read(std::size_t offset, void* data, std::size_t size) {
        ::ReadProcessMemory(process_, static_cast<char*>(at_) + offset, data, size, nullptr);
    }

private:
    std::size_t size_;
    HANDLE process_;
    void* at_;
    bool kept_ = false;
};

std::wstring window_text(HWND window) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// A control's name as a screen reader gives it: its text, or the text of
// the static before it (always, for a field or a drop-down list, whose text
// is what it holds); without the access key's mark.
std::wstring accessible_name(HWND control) {
    wchar_t own_kind[32] = L"";
    ::GetClassNameW(control, own_kind, 32);
    const bool holds_value = _wcsicmp(own_kind, L"Edit") == 0 || _wcsicmp(own_kind, L"ComboBox") == 0;
    std::wstring name = holds_value ? L"" : window_text(control);
    if (name.empty()) {
        HWND before = ::GetWindow(control, GW_HWNDPREV);
        wchar_t kind[32] = L"";
        if (before != nullptr) ::GetClassNameW(before, kind, 32);
        if (_wcsicmp(kind, L"Static") == 0) name = window_text(before);
    }
    std::wstring plain;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == L'&' && i + 1 < name.size()) ++i;
        plain += name[i];
    }
    return plain;
}

HWND focused_control(HWND dialog) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    ::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog, nullptr), &info);
    return info.hwndFocus;
}

std::wstring list_rows(HWND list) {
    constexpr std::size_t kChars = 1024;
    Remote remote(list, sizeof(LVITEMW) + kChars * sizeof(wchar_t));
    const int rows = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
    const int columns = static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    std::wstring all;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            LVITEMW item{};
            item.iSubItem = column;
            item.cchTextMax = kChars;
            item.pszText = reinterpret_cast<wchar_t*>(static_cast<char*>(remote.at()) + sizeof(LVITEMW));
            remote.write(0, &item, sizeof item);
            const auto length = static_cast<std::size_t>(
                ::SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(remote.at())));
            std::wstring cell(length, L'\0');
            remote.read(sizeof(LVITEMW), cell.data(), length * sizeof(wchar_t));
            all += (column == 0 ? L"" : L"\t") + cell;
        }
        if (row + 1 < rows) all += L'\n';
    }
    return all;
}

void select_rows(HWND list, const std::wstring& rows) {
    Remote remote(list, sizeof(LVITEMW));
    auto set = [&](int row, UINT state) {
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED | (state != 0 ? LVIS_FOCUSED : 0);
        item.state = state;
        remote.write(0, &item, sizeof item);
        ::SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(remote.at()));
    };
    set(-1, 0);
    std::size_t at = 0;
    while (at < rows.size()) {
        const std::size_t comma = std::min(rows.find(L',', at), rows.size());
        set(std::stoi(rows.substr(at, comma - at)), LVIS_SELECTED | LVIS_FOCUSED);
        at = comma + 1;
    }
}

// What Explorer hands a window that accepts files: a DROPFILES record and
// the paths after it, each ended by a NUL, and one NUL more.
void drop(HWND dialog, const std::wstring& path) {
    std::wstring paths = path + L'\0' + L'\0';
    DROPFILES header{};
    header.pFiles = sizeof(DROPFILES);
    header.fWide = TRUE;
    Remote remote(dialog, sizeof header + paths.size() * sizeof(wchar_t));
    remote.write(0, &header, sizeof header);
    remote.write(sizeof header, paths.data(), paths.size() * sizeof(wchar_t));
    remote.keep();
    ::SendMessageW(dialog, WM_DROPFILES, reinterpret_cast<WPARAM>(remote.at()), 0);
}

// Control `id` of the dialog, or of a dialog nested in it (the pages of a
// setup are dialogs inside its window).
HWND control_of(HWND dialog, int id) {
    if (HWND control = ::GetDlgItem(dialog, id)) return control;
    struct Wanted {
        int id;
        HWND found;
    } wanted{id, nullptr};
    ::EnumChildWindows(
        dialog,
        [](HWND child, LPARAM argument) -> BOOL {
            auto* w = reinterpret_cast<Wanted*>(argument);
            if (::GetDlgCtrlID(child) != w->id || !::IsWindowVisible(child)) return TRUE;
            w->found = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&wanted));
    return wanted.found;
}

// Presses Tab as the keyboard would, through the dialog's own message loop,
// and waits for the focus to move.
HWND press_tab(HWND dialog) {
    HWND before = focused_control(dialog);
    ::PostMessageW(before != nullptr ? before : dialog, WM_KEYDOWN, VK_TAB, 0x000F0001);
    ::PostMessageW(before != nullptr ? before : dialog, WM_KEYUP, VK_TAB, 0xC00F0001);
    for (int attempt = 0; attempt < 200; ++attempt) {
        HWND now = focused_control(dialog);
        if (now != before && now != nullptr) return now;
        ::Sleep(10);
    }
    return focused_control(dialog);
}

void write_utf8(const std::wstring& text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), n, nullptr, nullptr);
    utf8 += '\n';
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr) return 2;
    HWND dialog = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::wstring command = argv[i];
        const auto colon = command.find(L':');
        if (colon == std::wstring::npos) return 2;
        const std::wstring verb = command.substr(0, colon);
        std::wstring rest = command.substr(colon + 1);
        std::wstring text;
        if (const auto equals = rest.find(L'=');
            (verb == L"set" || verb == L"choose") && equals != std::wstring::npos) {
            text = rest.substr(equals + 1);
            rest.resize(equals);
        }
        if (verb == L"window") {
            const auto equals = rest.rfind(L'=');
            if (equals == std::wstring::npos) return 2;
            if ((dialog = find_dialog(rest.substr(0, equals), std::stoi(rest.substr(equals + 1)))) == nullptr) return 2;
            continue;
        }
        if (dialog == nullptr && (dialog = find_dialog(L"Tovik Backup settings")) == nullptr) return 2;
        if (verb == L"drop") {
            drop(dialog, rest);
            continue;
        }
        if (verb == L"texts") {
            for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr;
                 child = ::GetWindow(child, GW_HWNDNEXT)) {
                if (const std::wstring text = window_text(child); !text.empty()) write_utf8(text);
            }
            continue;
        }
        const auto write_control = [](HWND control) {
            write_utf8(std::to_wstring(::GetDlgCtrlID(control)) + L"\t" + accessible_name(control));
        };
        if (verb == L"tab") {
            for (int n = std::stoi(rest); n > 0; --n) write_control(press_tab(dialog));
            continue;
        }
        if (verb == L"focus") {
            HWND wanted = ::GetDlgItem(dialog, std::stoi(rest));
            for (int attempt = 0; attempt < 500 && focused_control(dialog) != wanted; ++attempt) ::Sleep(10);
            write_control(focused_control(dialog));
            continue;
        }
        if (verb == L"select") {
            const auto equals = rest.find(L'=');
            text = equals == std::wstring::npos ? L"" : rest.substr(equals + 1);
            rest.resize(std::min(equals, rest.size()));
        }
        HWND control = control_of(dialog, std::stoi(rest));
        if (control == nullptr) return 2;
        if (verb == L"rows") {
            if (const std::wstring rows = list_rows(control); !rows.empty()) write_utf8(rows);
            continue;
        }
        if (verb == L"select") {
            select_rows(control, text);
            continue;
        }
        if (verb == L"set") {
            ::SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        } else if (verb == L"choose") {
            if (::SendMessageW(control, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                               reinterpret_cast<LPARAM>(text.c_str())) == CB_ERR) {
                return 2;
            }
            ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(control), CBN_SELCHANGE),
                           reinterpret_cast<LPARAM>(control));
        } else if (verb == L"click") {
            ::SendMessageW(control, BM_CLICK, 0, 0);
        } else if (verb == L"post") {
            ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(std::stoi(rest), BN_CLICKED),
                           reinterpret_cast<LPARAM>(control));
        } else if (verb == L"masked") {
            write_utf8(::SendMessageW(control, EM_GETPASSWORDCHAR, 0, 0) != 0 ? L"1" : L"0");
        } else if (verb == L"enabled") {
            write_utf8(::IsWindowEnabled(control) ? L"1" : L"0");
        } else if (verb == L"shown") {
            write_utf8(::IsWindowVisible(control) ? L"1" : L"0");
        } else if (verb == L"checked") {
            write_utf8(::SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? L"1" : L"0");
        } else if (verb == L"get") {
            std::wstring value(32768, L'\0');
            value.resize(static_cast<std::size_t>(
                ::SendMessageW(control, WM_GETTEXT, value.size(), reinterpret_cast<LPARAM>(value.data()))));
            write_utf8(value);
        } else {
            return 2;
        }
    }
    return 0;
}
