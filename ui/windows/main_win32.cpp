// The program on Windows: the path comes from the command line, and the
// backup runs with the progress window; without a path, the main window
// lists the folders the user backs up; with --scheduled, the remembered
// folders are backed up with no window; with --check-reminders, the folders
// overdue for a backup are notified of; --list and --restore get files back
// from a backup.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/source_argument.h"
#include "platform/win32/task_definition.h"
#include "platform/win32/wide.h"
#include "resources/product.h"
#include "ui/windows/win32_progress_window.h"
#include "ui/windows/win32_restore_command.h"
#include "ui/windows/win32_restore_window.h"
#include "ui/windows/win32_main_window.h"
#include "ui/windows/win32_scheduled.h"

namespace {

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

// The arguments after the program's name, split as the C runtime splits
// them: --restore takes several, each of which may be quoted.
std::vector<std::string> command_arguments(const wchar_t* line) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** split = ::CommandLineToArgvW(line, &count);
    if (split == nullptr) return arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(tovik::platform::narrow(split[i]));
    ::LocalFree(split);
    return arguments;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    // Held until the process ends: the uninstaller asks for it to be closed
    // rather than leave it behind.
    ::CreateMutexW(nullptr, FALSE, L"" TOVIK_RUNNING_MUTEX);
    const std::string command_line = tovik::platform::narrow(command_tail(::GetCommandLineW()));
    // Started from the Start menu or by a double-click.
    if (command_line.empty()) return tovik::run_win32_main_window(instance);
    // Started by the Task Scheduler.
    if (command_line == tovik::platform::kScheduledArgument) return tovik::run_win32_scheduled(instance);
    // Started when the user logs on (the setup's entry under Run).
    if (command_line == "--check-reminders") return tovik::run_win32_reminder_check(instance);
    // Getting files back from the command line.
    const std::vector<std::string> arguments = command_arguments(::GetCommandLineW());
    // Explorer's "Restore from backup…": the restore window at the path.
    if (!arguments.empty() && arguments[0] == "--restore-window") {
        if (arguments.size() == 2) return tovik::run_win32_restore_window(instance, nullptr, arguments[1]);
        if (arguments.size() == 3 && arguments[1] == "--") {
            return tovik::run_win32_restore_window(instance, nullptr, arguments[2]);
        }
    }
    const tovik::RestoreCommand restore = tovik::parse_restore_command(arguments);
    if (restore.kind != tovik::RestoreCommand::Kind::none) return tovik::run_win32_restore_command(restore);
    return tovik::run_with_win32_progress_window(instance, tovik::source_from_command_line(command_line));
}
