// Test helper: drives the settings window of a running program as a user
// would, through its controls. Waits for the window "Tovik Backup settings",
// then does each argument in turn:
//   set:ID=TEXT  puts TEXT into control ID (WM_SETTEXT)
//   click:ID     clicks control ID (BM_CLICK)
//   get:ID       writes control ID's text and a line feed to standard output
//   masked:ID    writes 1 when edit control ID hides what it holds, else 0
//   enabled:ID   writes 1 when control ID takes input, else 0
//   post:ID      clicks control ID without waiting for what the click opens
//                (a modal dialog would hold a sent click until it closes)
// Exits with 0, or 2 when the window does not appear or a control is missing.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

HWND find_dialog() {
    // The program may still be starting: wait for its window, within bounds.
    for (int attempt = 0; attempt < 2400; ++attempt) {
        if (HWND dialog = ::FindWindowW(L"#32770", L"Tovik Backup settings")) return dialog;
        ::Sleep(50);
    }
    return nullptr;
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
    HWND dialog = find_dialog();
    if (dialog == nullptr) return 2;
    for (int i = 1; i < argc; ++i) {
        const std::wstring command = argv[i];
        const auto colon = command.find(L':');
        if (colon == std::wstring::npos) return 2;
        const std::wstring verb = command.substr(0, colon);
        std::wstring rest = command.substr(colon + 1);
        std::wstring text;
        if (const auto equals = rest.find(L'='); verb == L"set" && equals != std::wstring::npos) {
            text = rest.substr(equals + 1);
            rest.resize(equals);
        }
        HWND control = ::GetDlgItem(dialog, std::stoi(rest));
        if (control == nullptr) return 2;
        if (verb == L"set") {
            ::SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        } else if (verb == L"click") {
            ::SendMessageW(control, BM_CLICK, 0, 0);
        } else if (verb == L"post") {
            ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(std::stoi(rest), BN_CLICKED),
                           reinterpret_cast<LPARAM>(control));
        } else if (verb == L"masked") {
            write_utf8(::SendMessageW(control, EM_GETPASSWORDCHAR, 0, 0) != 0 ? L"1" : L"0");
        } else if (verb == L"enabled") {
            write_utf8(::IsWindowEnabled(control) ? L"1" : L"0");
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
