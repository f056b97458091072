// Preloaded into the program by an end-to-end test: a read of the file whose
// name TOVIK_STUCK_FILE gives never returns, as a read of a disk that has
// stopped answering would not, once it has made the file's name with
// ".reached" added, for the test to know. Every other read goes to the
// system.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool is_stuck_file(int fd) {
    const char* stuck = std::getenv("TOVIK_STUCK_FILE");
    if (stuck == nullptr || stuck[0] == '\0') return false;
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    return std::strcmp(path, stuck) == 0;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const auto real_read = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "read"));
    if (is_stuck_file(fd)) {
        // Tells the test that the read is stuck now, and stays so.
        const std::string reached = std::string(std::getenv("TOVIK_STUCK_FILE")) + ".reached";
        const int marker = ::open(reached.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (marker >= 0) ::close(marker);
        for (;;) ::pause();
    }
    return real_read(fd, buffer, count);
}
