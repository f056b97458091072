// Preloaded into the program by a window test: every thread that C++'s
// std::thread asks for is refused, as a process limit refuses it, while the
// threads that GLib and GTK start for themselves are made. A limit that
// leaves GTK its threads and the run none is hard to hit from outside; this
// makes it certain. std::thread's threads all begin in the C++ library's
// own start routine, which tells them apart.
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    Dl_info where{};
    if (::dladdr(reinterpret_cast<void*>(start), &where) != 0 && where.dli_fname != nullptr &&
        std::strstr(where.dli_fname, "libstdc++") != nullptr) {
        return EAGAIN;
    }
    return next(thread, attributes, start, argument);
}
