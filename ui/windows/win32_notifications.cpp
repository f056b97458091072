#include "ui/windows/win32_notifications.h"

#include <shellapi.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>

#include "platform/win32/wide.h"
#include "resources/product.h"
#include "resources/resource_ids.h"
#include "ui/windows/win32_main_window.h"

namespace tovik {

namespace {

constexpr UINT kIconMessage = WM_APP + 1;
constexpr const wchar_t* kWindowClass = L"TovikBackupNotifications";

// The notice, whole: the balloon shows as much as it holds, the main
// window its click opens the rest.
using Shown = Notice;

struct Notifications {
    HINSTANCE instance = nullptr;
    HWND window = nullptr;
    // Sent to every top-level window when the notification area is made
    // anew (Explorer restarted): the icons must be added again.
    UINT taskbar_created = 0;
    std::map<UINT, Shown> shown;  // by icon id
    UINT next_id = 1;
    bool main_window_open = false;
};

Notifications notifications;

// Copies as much of `text` as `field` holds, cut at a character's start.
template <std::size_t N>
void put(wchar_t (&field)[N], const std::string& text) {
    std::wstring wide = platform::widen(text);
    if (wide.size() >= N) {
        wide.resize(N - 1);
        if (!wide.empty() && IS_HIGH_SURROGATE(wide.back())) wide.pop_back();
    }
    std::copy(wide.begin(), wide.end(), field);
    field[wide.size()] = L'\0';
}

bool add_icon(UINT id, const Shown& shown) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = notifications.window;
    data.uID = id;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    data.uCallbackMessage = kIconMessage;
    // What failed wears the error badge, in the notification area and in
    // its balloon; a reminder, or backups waiting for their drive, do not.
    const bool urgent = is_urgent(shown.kind);
    data.hIcon = static_cast<HICON>(
        ::LoadImageW(notifications.instance, MAKEINTRESOURCEW(urgent ? IDI_TOVIK_BACKUP_ERROR : IDI_TOVIK_BACKUP),
                     IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    // The words Linux's notifications show, as far as each field holds them.
    const Notice fitted = fitted_notice(shown, std::size(data.szInfoTitle) - 1, std::size(data.szInfo) - 1);
    put(data.szTip, fitted_notice(shown, std::size(data.szTip) - 1, 0).title);
    put(data.szInfoTitle, fitted.title);
    // A balloon without text is not shown.
    put(data.szInfo, fitted.body.empty() ? fitted.title : fitted.body);
    data.dwInfoFlags = urgent ? NIIF_ERROR : NIIF_WARNING;
    if (!::Shell_NotifyIconW(NIM_ADD, &data)) return false;
    // Version 3: an icon picked with the keyboard says so (NIN_KEYSELECT),
    // with the messages otherwise as before.
    data.uVersion = NOTIFYICON_VERSION;
    ::Shell_NotifyIconW(NIM_SETVERSION, &data);
    return true;
}

void remove_icon(UINT id) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = notifications.window;
    data.uID = id;
    ::Shell_NotifyIconW(NIM_DELETE, &data);
}

// The user has seen it: the icon goes, and the main window shows the
// folder and what its run said.
void seen(UINT id) {
    const auto found = notifications.shown.find(id);
    if (found == notifications.shown.end() || notifications.main_window_open) return;
    // Taken before anything that waits on another process: removing the
    // icon sends to the notification area, and while it waits the click's
    // next message (a click is heard as button up and as selection) comes
    // in here again; it must find the notice gone, or the window would be
    // shown twice.
    const Shown shown = found->second;
    notifications.shown.erase(found);
    notifications.main_window_open = true;
    remove_icon(id);
    run_win32_main_window(notifications.instance, shown.folder, shown.body);
    notifications.main_window_open = false;
    if (notifications.shown.empty()) ::DestroyWindow(notifications.window);
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kIconMessage) {
        switch (static_cast<UINT>(lparam)) {
            case NIN_BALLOONUSERCLICK:
            case NIN_SELECT:
            case NIN_KEYSELECT:
            case WM_LBUTTONUP:
            case WM_LBUTTONDBLCLK:
            case WM_RBUTTONUP: seen(static_cast<UINT>(wparam)); break;
            default: break;
        }
        return 0;
    }
    if (message == notifications.taskbar_created && message != 0) {
        for (const auto& [id, shown] : notifications.shown) add_icon(id, shown);
        return 0;
    }
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

bool make_window(HINSTANCE instance) {
    if (notifications.window != nullptr) return true;
    notifications.instance = instance;
    notifications.taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof(kind);
    kind.lpfnWndProc = procedure;
    kind.hInstance = instance;
    kind.lpszClassName = kWindowClass;
    ::RegisterClassExW(&kind);
    // A top-level window that is never shown: message-only windows do not
    // hear that the notification area was made anew.
    notifications.window = ::CreateWindowExW(0, kWindowClass,
                                             platform::widen(TOVIK_PRODUCT_NAME " notifications").c_str(),
                                             WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    return notifications.window != nullptr;
}

}  // namespace

bool show_win32_notification(HINSTANCE instance, const Notice& notice) {
    if (!make_window(instance)) return false;
    const UINT id = notifications.next_id++;
    if (!add_icon(id, notice)) return false;
    notifications.shown.emplace(id, notice);
    return true;
}

void wait_until_win32_notifications_seen() {
    if (notifications.window == nullptr) return;
    if (notifications.shown.empty()) {
        ::DestroyWindow(notifications.window);
        notifications.window = nullptr;
        return;
    }
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    notifications.window = nullptr;
}

}  // namespace tovik
