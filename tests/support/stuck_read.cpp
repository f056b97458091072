// Preloaded into the program by an end-to-end test: a read of the file whose
// name TOVIK_STUCK_FILE gives never returns, as a read of a disk that has
// stopped answering would not. Every other read goes to the system.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
        for (;;) ::pause();
    }
    return real_read(fd, buffer, count);
}
