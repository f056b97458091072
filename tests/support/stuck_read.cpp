// Preloaded into the program by an end-to-end test: a read of the file whose
// name TOVIK_STUCK_FILE gives never returns, as a read of a disk that has
// stopped answering would not, once it has made the file's name with
// ".reached" added, for the test to know. With TOVIK_STUCK_OFFSET, it is the
// pread() of that file that reaches the offset which stops instead, with
// every one after it, and only until the test makes the name with
// ".release" added: a restore held in the middle of an archive, for as long
// as the test needs. Every other read goes
// to the system.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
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

void mark_reached() {
    const std::string reached = std::string(std::getenv("TOVIK_STUCK_FILE")) + ".reached";
    const int marker = ::open(reached.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (marker >= 0) ::close(marker);
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    using Pread = ssize_t (*)(int, void*, size_t, off_t);
    static const auto real_pread = reinterpret_cast<Pread>(::dlsym(RTLD_NEXT, "pread"));
    // Once one read has reached the offset, every read of the file waits,
    // whichever thread makes it: the whole restore is held.
    static std::atomic<bool> reached{false};
    static std::atomic<bool> released{false};
    const char* at = std::getenv("TOVIK_STUCK_OFFSET");
    if (at != nullptr && !released.load() && is_stuck_file(fd)) {
        const off_t stop = static_cast<off_t>(std::strtoll(at, nullptr, 10));
        if (offset <= stop && stop < offset + static_cast<off_t>(count) && !reached.exchange(true)) mark_reached();
        if (reached.load()) {
            const std::string release = std::string(std::getenv("TOVIK_STUCK_FILE")) + ".release";
            while (::access(release.c_str(), F_OK) != 0) ::usleep(10'000);
            released = true;
        }
    }
    return real_pread(fd, buffer, count, offset);
}

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const auto real_read = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "read"));
    if (is_stuck_file(fd) && std::getenv("TOVIK_STUCK_OFFSET") == nullptr) {
        // Tells the test that the read is stuck now, and stays so.
        mark_reached();
        for (;;) ::pause();
    }
    return real_read(fd, buffer, count);
}
