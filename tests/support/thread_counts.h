// The thread counts of a case that runs on one thread and on several, to
// show that several do what one does.
#pragma once

#include <vector>

namespace tovik::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kUnderThreadSanitizer = __has_feature(thread_sanitizer);
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

// One thread, then three. Under ThreadSanitizer three alone: on one thread
// the code starts none (nor takes a lock), so ThreadSanitizer has no two
// threads' accesses to find meeting there, and the release and sanitizer
// builds run that case on one thread anyway.
inline std::vector<unsigned> one_and_several_threads() {
    if (kUnderThreadSanitizer) return {3};
    return {1, 3};
}

}  // namespace tovik::test
