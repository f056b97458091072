// Test helper: backs up a folder as the program does, through the Windows
// platform, but the archive comes back from the disk with one byte changed
// when the run reads it back: the damage a bad sector would do between the
// archive's close and its check, which no outside program can time.
//   damaged-backup <source folder> <archive offset of the byte to change>
// Writes each message of the run on a line of standard output and exits with
// the program's exit status.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

#include "app/run_backup.h"
#include "platform/win32/wide.h"
#include "tests/support/test_platform.h"

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 3) return 2;
    const std::string source = tovik::platform::narrow(argv[1]);
    const uint64_t damaged = std::wcstoull(argv[2], nullptr, 10);

    tovik::test::TestPlatform platform;
    platform.check_read = [damaged](uint64_t position, uint8_t* bytes, int64_t& count) {
        if (count > 0 && damaged >= position && damaged < position + static_cast<uint64_t>(count)) {
            bytes[damaged - position] ^= 0x20;
        }
    };
    tovik::test::RecordingWindow window;
    const tovik::RunOutcome outcome = tovik::run_backup(tovik::platform::current(), source, window);
    for (const std::string& message : window.messages()) std::printf("%s\n", message.c_str());
    std::printf("checked: %zu\n", platform.checked.size());
    return tovik::exit_status(outcome);
}
