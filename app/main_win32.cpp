// The program on Windows: the path comes from the command line, the progress
// window is dialog 101, and the backup runs on a worker thread that reaches
// the window only through window messages.
#include <windows.h>
#include <commctrl.h>

#include <string>

#include "app/run_backup.h"
#include "app/source_argument.h"
#include "app/win32_settings_dialog.h"
#include "platform/win32/wide.h"
#include "resources/resource_ids.h"

namespace {

constexpr UINT MSG_RUN_FINISHED = WM_USER + 1;
constexpr const char* kCaption = "Tovik Backup";
constexpr const char* kMessageCannotStartRun = "Can not start the backup!";

HINSTANCE instance_handle = nullptr;
std::string source_path;
HWND progress_window = nullptr;
HWND progress_bar = nullptr;
bool run_finished = false;

// The window's effects as the run sees them. Range, step and the finishing
// notice are sent (the run waits until the main thread has handled them);
// progress steps are posted.
class DialogProgress final : public tovik::ProgressWindow {
public:
    void set_range(uint16_t maximum) override { ::SendMessageA(progress_bar, PBM_SETRANGE, 0, MAKELPARAM(0, maximum)); }
    void set_step(int step) override { ::SendMessageA(progress_bar, PBM_SETSTEP, static_cast<WPARAM>(step), 0); }
    void step() override { ::PostMessageA(progress_bar, PBM_STEPIT, 0, 0); }
    void show_message(const std::string& text) override {
        ::MessageBoxW(progress_window, tovik::platform::widen(text).c_str(), L"Tovik Backup", MB_OK);
    }
    void run_finished() override { ::SendMessageA(progress_window, MSG_RUN_FINISHED, 0, 0); }
    // On the worker, owned by the progress window, as the run's messages are.
    tovik::SettingsAnswer ask_for_settings(const std::string& message) override {
        return tovik::run_win32_settings_dialog(instance_handle, progress_window, message) ? tovik::SettingsAnswer::saved
                                                                                         : tovik::SettingsAnswer::cancelled;
    }
};

DialogProgress progress;

DWORD WINAPI backup_worker(void* argument) {
    tovik::run_backup(*static_cast<const std::string*>(argument), progress);
    return 0;
}

void initialise(HWND window) {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    HICON icon = ::LoadIconA(instance_handle, MAKEINTRESOURCEA(IDI_TOVIK_BACKUP));
    ::SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    progress_bar = ::GetDlgItem(window, IDC_PROGRESS_BAR);
    // The worker uses the handle as owner of its messages and target of its
    // finishing notice, and CreateDialogParamA has not returned it yet.
    progress_window = window;

    HANDLE worker = ::CreateThread(nullptr, 0, backup_worker, &source_path, 0, nullptr);
    if (worker == nullptr) {
        // Nothing would ever finish the run: say so and close.
        ::MessageBoxA(window, kMessageCannotStartRun, kCaption, MB_OK);
        ::PostMessageA(window, MSG_RUN_FINISHED, 0, 0);
        return;
    }
    ::CloseHandle(worker);
}

INT_PTR CALLBACK progress_procedure(HWND window, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            initialise(window);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wparam) == IDC_ABORT) progress.request_abort();
            return TRUE;
        case MSG_RUN_FINISHED:
            run_finished = true;
            ::SendMessageA(window, WM_CLOSE, 0, 0);
            return TRUE;
        case WM_CLOSE:
            // Closing mid-run would leave a half-written archive behind.
            if (run_finished) ::DestroyWindow(window);
            return TRUE;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return TRUE;
        default:
            return FALSE;
    }
}

// The command line after the program's name and the blanks that follow it,
// as the C runtime hands it to WinMain, but in UTF-16, so that a path in any
// script arrives whole.
std::wstring command_tail(const wchar_t* line) {
    if (line == nullptr) return {};
    if (*line == L'"') {
        ++line;
        while (*line != L'\0' && *line != L'"') ++line;
        if (*line == L'"') ++line;
    } else {
        while (*line > L' ') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    instance_handle = instance;
    const std::string command_line = tovik::platform::narrow(command_tail(::GetCommandLineW()));
    // Started from the Start menu or by a double-click: the settings are
    // what there is to do.
    if (command_line.empty()) {
        INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
        ::InitCommonControlsEx(&controls);
        tovik::run_win32_settings_dialog(instance_handle, nullptr, "");
        return 0;
    }
    source_path = tovik::source_from_command_line(command_line);

    HWND window = ::CreateDialogParamA(instance_handle, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, progress_procedure, 0);
    if (window == nullptr) {
        char text[32];
        ::wsprintfA(text, "Error x%x", static_cast<unsigned>(::GetLastError()));
        ::MessageBoxA(nullptr, text, "CreateDialog", MB_ICONWARNING);
        return 1;
    }
    progress_window = window;
    ::ShowWindow(window, SW_SHOW);

    MSG message;
    for (;;) {
        const BOOL got = ::GetMessageA(&message, nullptr, 0, 0);
        if (got == 0) return static_cast<int>(message.wParam);
        if (got == -1) return -1;
        if (!::IsDialogMessageA(progress_window, &message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageA(&message);
        }
    }
}
