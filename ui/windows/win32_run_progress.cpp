#include "ui/windows/win32_run_progress.h"

#include <commctrl.h>
#include <shellapi.h>

#include "app/run_backup.h"
#include "platform/win32/system_words.h"
#include "platform/win32/wide.h"
#include "resources/product.h"
#include "ui/windows/win32_settings_dialog.h"

namespace tovik {

namespace {

// The bar's range: 32 bits, so that bytes, not a 16-bit count, move it.
constexpr uint32_t kBarRange = 1'000'000;
constexpr const char* kMessageCannotStartRun = "Cannot start the backup of ";

DWORD WINAPI backup_worker(void* argument) {
    auto* work = static_cast<std::function<void()>*>(argument);
    (*work)();
    delete work;
    return 0;
}

}  // namespace

void Win32RunProgress::show_message(const std::string& text) {
    if (keeps_messages_) {
        messages_.push_back(text);
        return;
    }
    ::MessageBoxW(dialog_, platform::widen(text).c_str(), platform::widen(TOVIK_PRODUCT_NAME).c_str(), MB_OK);
}

void Win32RunProgress::show_summary(const RunSummary& done) {
    ::SendMessageW(dialog_, kMsgShowSummary, 0, reinterpret_cast<LPARAM>(&done));
}

void Win32RunProgress::run_finished() { ::SendMessageW(dialog_, kMsgRunFinished, 0, 0); }

SettingsAnswer Win32RunProgress::ask_for_settings(const std::string& message) {
    return run_win32_settings_dialog(instance_, dialog_, message) ? SettingsAnswer::saved : SettingsAnswer::cancelled;
}

void Win32RunProgress::on_begin() { ::SendMessageW(bar_, PBM_SETRANGE32, 0, kBarRange); }

void Win32RunProgress::refresh(int status_id) const {
    const ProgressSnapshot now = snapshot();
    ::SendMessageW(bar_, PBM_SETPOS, bar_position(now, kBarRange), 0);
    if (now.files_total != 0) ::SetDlgItemTextW(dialog_, status_id, platform::widen(status()).c_str());
}

bool start_backup_thread(HWND dialog, const std::string& source, Win32RunProgress& progress) {
    return start_backup_thread(dialog, source,
                               [&source, &progress] { run_backup(platform::current(), source, progress); });
}

bool start_backup_thread(HWND dialog, const std::string& what, std::function<void()> work) {
    auto* job = new std::function<void()>(std::move(work));
    HANDLE worker = ::CreateThread(nullptr, 0, backup_worker, job, 0, nullptr);
    if (worker == nullptr) {
        // Nothing would ever finish the run: say so.
        const DWORD error = ::GetLastError();
        delete job;
        const std::string message = kMessageCannotStartRun + what + ": " + platform::system_words(error);
        ::MessageBoxW(dialog, platform::widen(message).c_str(), platform::widen(TOVIK_PRODUCT_NAME).c_str(), MB_OK);
        return false;
    }
    ::CloseHandle(worker);
    return true;
}

void write_summary_to_standard_error(const RunSummary& summary) {
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
    const std::string line = TOVIK_PRODUCT_NAME ": " + summary_text(summary) + ": " + summary.archive + "\r\n";
    DWORD written = 0;
    ::WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void show_in_explorer(const std::string& archive) {
    const std::wstring arguments = L"/select,\"" + platform::widen(archive) + L"\"";
    ::ShellExecuteW(nullptr, L"open", L"explorer.exe", arguments.c_str(), nullptr, SW_SHOWNORMAL);
}

}  // namespace tovik
