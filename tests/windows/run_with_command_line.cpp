// Test helper: starts the program named by the first argument with exactly the
// command line in TOVIK_COMMAND_LINE (after the program's own name), and exits
// with the program's exit code. Wine quotes and escapes the arguments it is
// given, so a command line with quotes of its own cannot be passed any other way.
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string command_line = std::string("\"") + argv[1] + "\"";
    char tail[32768];
    const DWORD length = ::GetEnvironmentVariableA("TOVIK_COMMAND_LINE", tail, sizeof tail);
    if (length >= sizeof tail) return 2;
    if (length > 0) command_line += std::string(" ") + tail;

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(argv[1], command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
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
