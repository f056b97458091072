// Test helper: holds the file named by the first argument open with share
// mode 0, as a program that keeps its document locked does, so that nobody
// else can open it. Once it holds the file it creates "<second argument>.held";
// it lets go when "<second argument>.release" appears.
#include <windows.h>

#include <string>

namespace {

bool exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string path = argv[1];
    const std::string signal = argv[2];
    HANDLE held = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 3;
    HANDLE marker = ::CreateFileA((signal + ".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (marker == INVALID_HANDLE_VALUE) return 4;
    ::CloseHandle(marker);
    // Polling is all a test helper needs: the test waits for the marker, not for time.
    while (!exists(signal + ".release")) ::Sleep(20);
    ::CloseHandle(held);
    return 0;
}
