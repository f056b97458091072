// The file position helpers of the forwarding test platform, for the Windows
// test helpers: a file handle is a Win32 handle there.
#include <windows.h>

#include "tests/support/test_platform.h"

namespace tovik::test {

uint64_t file_position(platform::FileHandle file) {
    LARGE_INTEGER position{};
    ::SetFilePointerEx(reinterpret_cast<HANDLE>(file), LARGE_INTEGER{}, &position, FILE_CURRENT);
    return static_cast<uint64_t>(position.QuadPart);
}

bool skip_forward(platform::FileHandle file, uint32_t count) {
    LARGE_INTEGER distance{};
    distance.QuadPart = count;
    return ::SetFilePointerEx(reinterpret_cast<HANDLE>(file), distance, nullptr, FILE_CURRENT) != 0;
}

}  // namespace tovik::test
