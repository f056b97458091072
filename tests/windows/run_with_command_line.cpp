// Test helper: starts the program named by the first argument with exactly the
// command line in TOVIK_COMMAND_LINE (after the program's own name), and exits
// with the program's exit code. Wine quotes and escapes the arguments it is
// given, so a command line with quotes of its own cannot be passed any other
// way. Everything goes through the W functions, so that paths in any script
// arrive as they are.
#include <windows.h>
#include <shellapi.h>

#include <string>

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 2) return 2;
    std::wstring command_line = std::wstring(L"\"") + argv[1] + L"\"";
    static wchar_t tail[32768];
    const DWORD length = ::GetEnvironmentVariableW(L"TOVIK_COMMAND_LINE", tail, 32768);
    if (length >= 32768) return 2;
    if (length > 0) command_line += std::wstring(L" ") + tail;

    // The program gets this one's standard handles, so that what it writes
    // there reaches the test.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(argv[1], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &process)) {
        return 3;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
