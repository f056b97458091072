#include "ui/windows/win32_restore_command.h"

#include <atomic>
#include <string>
#include <vector>

#include "app/printable.h"
#include "platform/win32/wide.h"
#include "resources/product.h"

namespace tovik {

namespace {

constexpr const char* kRestoreUsage =
    "usage: tovik-backup --list ARCHIVE\r\n"
    "       tovik-backup --restore ARCHIVE [--to FOLDER] [--replace] [--] [PATH...]";

std::atomic<bool> restore_abort{false};
static_assert(std::atomic<bool>::is_always_lock_free);

BOOL WINAPI abort_restore(DWORD) {
    restore_abort.store(true);
    return TRUE;
}

// Where the program's lines go: a handle it was given (a pipe or a file,
// written in UTF-8), or the console it borrowed (written in UTF-16, which a
// console shows in any script whatever its code page).
class Output {
public:
    explicit Output(DWORD which) {
        HANDLE given = ::GetStdHandle(which);
        if (given != nullptr && given != INVALID_HANDLE_VALUE && ::GetFileType(given) != FILE_TYPE_UNKNOWN) {
            handle_ = given;
            DWORD mode = 0;
            console_ = ::GetConsoleMode(given, &mode) != 0;
            return;
        }
        if (::AttachConsole(ATTACH_PARENT_PROCESS) == 0 && ::GetLastError() != ERROR_ACCESS_DENIED) return;
        handle_ = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) {
            handle_ = nullptr;
            return;
        }
        console_ = true;
        opened_ = true;
    }
    ~Output() {
        if (opened_) ::CloseHandle(handle_);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    bool present() const { return handle_ != nullptr; }
    bool console() const { return console_; }

    // False when the line could not be written in full.
    bool line(const std::string& text) {
        if (handle_ == nullptr) return true;
        if (console_) {
            const std::wstring wide = platform::widen(text + "\r\n");
            DWORD written = 0;
            return ::WriteConsoleW(handle_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
        }
        const std::string bytes = text + "\r\n";
        DWORD written = 0;
        return ::WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
               written == bytes.size();
    }

private:
    HANDLE handle_ = nullptr;
    bool console_ = false;
    bool opened_ = false;
};

// Asked on the console, without echo; none where there is no console to ask on.
std::optional<std::string> ask_console_password(Output& out, const std::string& archive, int attempt) {
    if (!out.console() || attempt > 3) return std::nullopt;
    HANDLE input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) return std::nullopt;
    const std::wstring prompt = platform::widen(std::string(attempt > 1 ? "Wrong password. " : "") +
                                                TOVIK_PRODUCT_NAME ": password for " + printable(archive) + ": ");
    HANDLE output = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    DWORD written = 0;
    if (output != INVALID_HANDLE_VALUE) {
        ::WriteConsoleW(output, prompt.data(), static_cast<DWORD>(prompt.size()), &written, nullptr);
    }
    DWORD mode = 0;
    const bool quiet = ::GetConsoleMode(input, &mode) != 0;
    if (quiet) ::SetConsoleMode(input, (mode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::wstring password;
    wchar_t buffer[256];
    DWORD read = 0;
    while (::ReadConsoleW(input, buffer, 256, &read, nullptr) != 0 && read > 0) {
        password.append(buffer, read);
        if (password.find(L'\n') != std::wstring::npos || password.find(L'\r') != std::wstring::npos) break;
    }
    if (quiet) ::SetConsoleMode(input, mode);
    ::CloseHandle(input);
    if (output != INVALID_HANDLE_VALUE) {
        ::WriteConsoleW(output, L"\r\n", 2, &written, nullptr);
        ::CloseHandle(output);
    }
    password.erase(password.find_last_not_of(L"\r\n") + 1);
    if (password.empty()) return std::nullopt;
    return platform::narrow(password);
}

int list(const RestoreCommand& command) {
    platform::Platform& os = platform::current();
    const BackupListing listing = list_backup(os, command.archive);
    Output out(STD_OUTPUT_HANDLE);
    if (listing.outcome != ListingOutcome::read) {
        Output error(STD_ERROR_HANDLE);
        error.line(TOVIK_PRODUCT_NAME ": " + printable(command.archive) +
                   ": the backup cannot be read: " + listing.problem);
        return 1;
    }
    // With nowhere to print, the listing is dropped: a box of many thousand
    // lines would help no one, and the window shows a backup's files.
    for (const std::string& line : listing_lines(os, listing)) {
        if (!out.line(line)) return 1;
    }
    return 0;
}

int restore(const RestoreCommand& command) {
    platform::Platform& os = platform::current();
    Output out(STD_ERROR_HANDLE);
    ::SetConsoleCtrlHandler(abort_restore, TRUE);

    RestoreRequest request = restore_request(os, command);
    request.ask_password = [&out](const std::string& archive, int attempt) {
        return ask_console_password(out, archive, attempt);
    };
    request.abort = &restore_abort;
    const RestoreSummary summary = restore_backup(os, request);
    const std::string text = printable(restore_summary_text(summary));
    const std::vector<std::string> details = restore_detail_lines(summary);
    if (out.present()) {
        out.line(TOVIK_PRODUCT_NAME ": " + text);
        for (const std::string& line : details) out.line(TOVIK_PRODUCT_NAME ": " + printable(line));
    } else {
        // Started with no console (a shortcut, the Run box): the summary, and
        // the first of what was not restored, in a box.
        std::string message = text;
        constexpr std::size_t kShown = 20;
        for (std::size_t i = 0; i < details.size() && i < kShown; ++i) {
            message += '\n';
            message += printable(details[i]);
        }
        if (details.size() > kShown) message += "\n…";
        const int status = restore_exit_status(summary);
        ::MessageBoxW(nullptr, platform::widen(message).c_str(), platform::widen(TOVIK_PRODUCT_NAME).c_str(),
                      MB_OK | (status == 0 ? MB_ICONINFORMATION : MB_ICONWARNING));
    }
    return restore_exit_status(summary);
}

}  // namespace

int run_win32_restore_command(const RestoreCommand& command) {
    if (!command.error.empty()) {
        const std::string text = std::string(command.error) + "\n" + kRestoreUsage;
        Output error(STD_ERROR_HANDLE);
        if (error.present()) {
            error.line("tovik-backup: " + text);
        } else {
            ::MessageBoxW(nullptr, platform::widen(text).c_str(), platform::widen(TOVIK_PRODUCT_NAME).c_str(),
                          MB_OK | MB_ICONWARNING);
        }
        return 2;
    }
    return command.kind == RestoreCommand::Kind::list ? list(command) : restore(command);
}

}  // namespace tovik
