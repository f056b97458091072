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
//   press:TEXT   clicks the control whose text, without its access key's
//                mark, is TEXT (for dialogs the system makes, such as a task
//                dialog's check box, whose identifiers are its own)
//   layout:      writes the dialog's client area, then each control shown:
//                its ID, class, its rectangle in the client area as
//                "left,top,right,bottom" and 1 when its text fits it, else
//                0 and the room it needs and has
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

std::wstring without_mark(const std::wstring& text) {
    std::wstring plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && i + 1 < text.size()) ++i;
        plain += text[i];
    }
    return plain;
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
    return without_mark(name);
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

struct Named {
    const std::wstring* text;
    HWND found;
};

BOOL CALLBACK take_if_named(HWND control, LPARAM argument) {
    auto* named = reinterpret_cast<Named*>(argument);
    if (without_mark(window_text(control)) != *named->text) return TRUE;
    named->found = control;
    return FALSE;
}

HWND control_named(HWND dialog, const std::wstring& text) {
    Named named{&text, nullptr};
    ::EnumChildWindows(dialog, take_if_named, reinterpret_cast<LPARAM>(&named));
    return named.found;
}

// Whether a control's text is drawn whole in it: broken into lines at its
// width, in its own font, the text takes no more room than it has. A
// check box or a radio button gives its square's room (about its height) to
// its box; a static that ends its text in an ellipsis, a field and a list
// show what they hold as far as it goes.
std::wstring text_fits(HWND control) {
    wchar_t kind[32] = L"";
    ::GetClassNameW(control, kind, 32);
    const LONG style = ::GetWindowLongW(control, GWL_STYLE);
    const bool button = _wcsicmp(kind, L"Button") == 0;
    const bool label = _wcsicmp(kind, L"Static") == 0;
    if (!button && !label) return L"1";
    if (label && (style & SS_ELLIPSISMASK) != 0) return L"1";
    const std::wstring text = window_text(control);
    if (text.empty()) return L"1";
    RECT room{};
    ::GetClientRect(control, &room);
    const LONG kind_of_button = style & BS_TYPEMASK;
    if (button && kind_of_button == BS_GROUPBOX) return L"1";
    const bool boxed = button && (kind_of_button == BS_CHECKBOX || kind_of_button == BS_AUTOCHECKBOX ||
                                  kind_of_button == BS_RADIOBUTTON || kind_of_button == BS_AUTORADIOBUTTON ||
                                  kind_of_button == BS_3STATE || kind_of_button == BS_AUTO3STATE);
    int width = room.right - room.left;
    if (boxed) width -= room.bottom - room.top;
    // A push button's frame and the focus rectangle inside it.
    if (button && !boxed) width -= 2 * (::GetSystemMetrics(SM_CXEDGE) + 2);
    HDC context = ::GetDC(control);
    HGDIOBJ before = ::SelectObject(context, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT needed{0, 0, width, 0};
    UINT format = DT_CALCRECT | DT_WORDBREAK;
    if (label && (style & SS_NOPREFIX) != 0) format |= DT_NOPREFIX;
    ::DrawTextW(context, text.c_str(), -1, &needed, format);
    RECT one_line{0, 0, 0, 0};
    ::DrawTextW(context, text.c_str(), -1, &one_line, (format & ~DT_WORDBREAK) | DT_SINGLELINE);
    TEXTMETRICW font{};
    ::GetTextMetricsW(context, &font);
    ::SelectObject(context, before);
    ::ReleaseDC(control, context);
    // A label one line high, as dialogs make them, may be a pixel or two
    // shorter than the font's line, whose last rows are its leading.
    const LONG height = std::max<LONG>(room.bottom - room.top, font.tmHeight);
    if (needed.right - needed.left <= width && needed.bottom - needed.top <= height) return L"1";
    return L"0: needs " + std::to_wstring(needed.right - needed.left) + L" by " +
           std::to_wstring(needed.bottom - needed.top) + L" (on one line " + std::to_wstring(one_line.right) +
           L"), has " + std::to_wstring(width) + L" by " + std::to_wstring(height);
}

struct Layout {
    HWND dialog;
    std::wstring lines;
};

std::wstring rectangle_text(const RECT& r) {
    return std::to_wstring(r.left) + L"," + std::to_wstring(r.top) + L"," + std::to_wstring(r.right) + L"," +
           std::to_wstring(r.bottom);
}

BOOL CALLBACK add_to_layout(HWND control, LPARAM argument) {
    auto* layout = reinterpret_cast<Layout*>(argument);
    // Only the dialog's own controls: a list's header is a part of its list.
    if (::GetParent(control) != layout->dialog || !::IsWindowVisible(control)) return TRUE;
    wchar_t kind[32] = L"";
    ::GetClassNameW(control, kind, 32);
    RECT r{};
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(HWND_DESKTOP, layout->dialog, reinterpret_cast<POINT*>(&r), 2);
    layout->lines += L"\n" + std::to_wstring(::GetDlgCtrlID(control)) + L"\t" + kind + L"\t" + rectangle_text(r) +
                     L"\t" + text_fits(control);
    return TRUE;
}

std::wstring layout_of(HWND dialog) {
    RECT client{};
    ::GetClientRect(dialog, &client);
    Layout layout{dialog, L"0\tdialog\t" + rectangle_text(client) + L"\t1"};
    ::EnumChildWindows(dialog, add_to_layout, reinterpret_cast<LPARAM>(&layout));
    return layout.lines;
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
        if (verb == L"press") {
            HWND named = control_named(dialog, rest);
            if (named == nullptr) return 2;
            ::SendMessageW(named, BM_CLICK, 0, 0);
            continue;
        }
        if (verb == L"layout") {
            write_utf8(layout_of(dialog));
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
