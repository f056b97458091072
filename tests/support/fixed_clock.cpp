// Preloaded into the program by an end-to-end test: the clock stands still
// at the second TOVIK_FIXED_TIME gives, so that the names a run's archive
// may take are known before it starts, however late the system starts it.
// The program reads the calendar time through time() alone; what it
// measures (durations, the bar) goes by the monotonic clock, which moves on.
#include <cstdlib>
#include <ctime>

extern "C" time_t time(time_t* out) {
    static const time_t fixed = [] {
        const char* value = std::getenv("TOVIK_FIXED_TIME");
        return static_cast<time_t>(value != nullptr ? std::strtoll(value, nullptr, 10) : 0);
    }();
    if (out != nullptr) *out = fixed;
    return fixed;
}
