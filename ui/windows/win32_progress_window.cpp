#include "ui/windows/win32_progress_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <optional>
#include <utility>

#include "app/progress_text.h"
#include "app/remember_offer.h"
#include "platform/platform.h"
#include "platform/win32/system_words.h"
#include "platform/win32/wide.h"
#include "resources/product.h"
#include "resources/resource_ids.h"
#include "ui/windows/win32_run_progress.h"
#include "ui/windows/win32_taskbar_progress.h"

namespace tovik {

namespace {

constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT_PTR kAutoCloseTimer = 2;
constexpr UINT kRefreshMs = 100;
constexpr UINT kAutoCloseMs = 10'000;
constexpr const char* kMessageCannotShowWindow = "Cannot show the backup window: ";

HINSTANCE instance_handle = nullptr;
std::string source_path;
HWND progress_window = nullptr;
HWND progress_bar = nullptr;
bool run_finished = false;
bool shows_summary = false;
// Close pressed on the summary before the run has quite ended.
bool close_when_finished = false;
// The user read the summary (a key, the pointer, the box) before the run
// had quite ended: it does not close itself then either.
bool kept_open = false;
tovik::RunSummary summary;
// What the summary offers: "Remember this folder", written when it closes.
tovik::RememberOffer remember;
// Where the pointer was when the summary appeared: a window that appears
// under a pointer that rests there is not being read.
POINT pointer_at_summary{};

// Made once the window exists: the run's effects reach it through it.
std::optional<tovik::Win32RunProgress> progress;
// The window's taskbar button, as its bar stands while the run goes on.
tovik::TaskbarProgress taskbar;

void initialise(HWND window) {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    HICON icon = ::LoadIconA(instance_handle, MAKEINTRESOURCEA(IDI_TOVIK_BACKUP));
    ::SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    progress_bar = ::GetDlgItem(window, IDC_PROGRESS_BAR);
    // The worker uses the handle as owner of its messages and target of its
    // finishing notice, and CreateDialogParamA has not returned it yet.
    progress_window = window;
    progress.emplace(instance_handle, window, progress_bar);
    taskbar.attach(window);
    ::SetTimer(window, kRefreshTimer, kRefreshMs, nullptr);
    if (!tovik::start_backup_thread(window, source_path, *progress)) {
        ::PostMessageW(window, tovik::kMsgRunFinished, 0, 0);
    }
}

void refresh() {
    progress->refresh(IDC_PROGRESS_STATUS);
    if (run_finished) {
        taskbar.stop();
    } else {
        taskbar.follow(progress_bar);
    }
}

// A user who points at the summary or types is reading it: it stays.
void keep_open(HWND window) {
    ::KillTimer(window, kAutoCloseTimer);
    if (shows_summary) kept_open = true;
}

void show_summary(HWND window) {
    for (int id : {IDC_PROGRESS_BAR, IDC_ABORT, IDC_PROGRESS_STATUS}) ::ShowWindow(::GetDlgItem(window, id), SW_HIDE);
    ::SetDlgItemTextW(window, IDC_SUMMARY_TEXT, tovik::platform::widen(tovik::summary_text(summary)).c_str());
    ::SetDlgItemTextW(window, IDC_SUMMARY_ARCHIVE, tovik::platform::widen(summary.archive).c_str());
    for (int id : {IDC_SUMMARY_TEXT, IDC_SUMMARY_ARCHIVE, IDC_OPEN_FOLDER, IDC_CLOSE}) {
        ::ShowWindow(::GetDlgItem(window, id), SW_SHOW);
    }
    // As the list is now; the box is no choice of the user's until touched.
    remember = tovik::remember_offer(tovik::platform::current(), source_path);
    if (remember.shown()) {
        ::CheckDlgButton(window, IDC_REMEMBER, remember.ticked ? BST_CHECKED : BST_UNCHECKED);
        ::ShowWindow(::GetDlgItem(window, IDC_REMEMBER), SW_SHOW);
    }
    ::SendMessageA(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(::GetDlgItem(window, IDC_CLOSE)), TRUE);
    ::GetCursorPos(&pointer_at_summary);
    shows_summary = true;
    tovik::write_summary_to_standard_error(summary);
}

// However the window closes once the run has ended (Close, Escape, the close
// box, by itself): the choice of the box is written, once, before it goes.
void close_window(HWND window) {
    keep_open(window);
    const tovik::RememberOffer offer = std::exchange(remember, {});
    const bool ticked = ::IsDlgButtonChecked(window, IDC_REMEMBER) == BST_CHECKED;
    if (const auto problem = tovik::remember_when_closed(tovik::platform::current(), offer, ticked)) {
        ::MessageBoxW(window, tovik::platform::widen(*problem).c_str(),
                      tovik::platform::widen(TOVIK_PRODUCT_NAME).c_str(), MB_OK);
    }
    ::DestroyWindow(window);
}

INT_PTR CALLBACK progress_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG: initialise(window); return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
                case IDC_ABORT: progress->request_abort(); break;
                case IDC_REMEMBER:
                    // Ticking or unticking is reading the summary.
                    keep_open(window);
                    break;
                case IDC_OPEN_FOLDER:
                    keep_open(window);
                    tovik::show_in_explorer(summary.archive);
                    break;
                case IDC_CLOSE:
                case IDCANCEL:
                    if (run_finished) {
                        close_window(window);
                    } else if (shows_summary) {
                        close_when_finished = true;
                    }
                    break;
                default: break;
            }
            return TRUE;
        case WM_TIMER:
            if (wparam == kAutoCloseTimer) {
                close_window(window);
                return TRUE;
            }
            refresh();
            if (shows_summary) {
                POINT pointer;
                RECT area;
                if (::GetCursorPos(&pointer) && ::GetWindowRect(window, &area) && ::PtInRect(&area, pointer) &&
                    (pointer.x != pointer_at_summary.x || pointer.y != pointer_at_summary.y)) {
                    keep_open(window);
                }
            }
            return TRUE;
        case tovik::kMsgShowSummary:
            summary = *reinterpret_cast<const tovik::RunSummary*>(lparam);
            show_summary(window);
            return TRUE;
        case tovik::kMsgRunFinished:
            run_finished = true;
            refresh();
            if (shows_summary && !close_when_finished) {
                if (!kept_open) ::SetTimer(window, kAutoCloseTimer, kAutoCloseMs, nullptr);
            } else {
                ::SendMessageA(window, WM_CLOSE, 0, 0);
            }
            return TRUE;
        case WM_CLOSE:
            // Closing mid-run would leave a half-written archive behind.
            if (run_finished) close_window(window);
            return TRUE;
        case WM_DESTROY:
            ::KillTimer(window, kRefreshTimer);
            ::KillTimer(window, kAutoCloseTimer);
            taskbar.detach();
            ::PostQuitMessage(0);
            return TRUE;
        default: return FALSE;
    }
}

}  // namespace

int run_with_win32_progress_window(HINSTANCE instance, const std::string& source) {
    instance_handle = instance;
    source_path = source;

    HWND window = ::CreateDialogParamA(instance_handle, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, progress_procedure, 0);
    if (window == nullptr) {
        // What failed and Windows' reason, with the code for a fault report.
        const DWORD error = ::GetLastError();
        const std::string text = kMessageCannotShowWindow + tovik::platform::system_words(error) + " (error " +
                                 std::to_string(error) + ")";
        ::MessageBoxW(nullptr, tovik::platform::widen(text).c_str(), L"CreateDialog", MB_ICONWARNING);
        return 1;
    }
    progress_window = window;
    ::ShowWindow(window, SW_SHOW);

    MSG message;
    for (;;) {
        const BOOL got = ::GetMessageA(&message, nullptr, 0, 0);
        if (got == 0) return static_cast<int>(message.wParam);
        if (got == -1) return -1;
        if (shows_summary && message.message == WM_KEYDOWN) keep_open(progress_window);
        if (!::IsDialogMessageA(progress_window, &message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageA(&message);
        }
    }
}

}  // namespace tovik
