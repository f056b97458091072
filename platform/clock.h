// The time, as the run stamps and schedules by it and measures how long
// things take, and pauses.
#pragma once

#include <chrono>
#include <cstdint>

namespace tovik::platform {

struct CalendarDate {
    int year;
    int month;
    int day;
};

// A moment on the local clock, to the minute.
struct LocalTime {
    CalendarDate date;
    int hour;
    int minute;
};

class Clock {
public:
    virtual ~Clock() = default;

    virtual int64_t now_seconds() = 0;
    // The clock that measures how long things take: it never jumps.
    virtual std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }
    virtual CalendarDate local_date() = 0;
    // The local time at `seconds` since 1970, in the system's time zone (its
    // rules for that day, summer time included); the UTC time where the
    // system cannot say.
    virtual LocalTime local_time(int64_t seconds) = 0;
    virtual void pause_ms(unsigned milliseconds) = 0;
};

}  // namespace tovik::platform
