#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "app/when_text.h"
#include "tests/support/test_platform.h"

namespace tovik {
namespace {

platform::LocalTime at(int year, int month, int day, int hour, int minute) {
    return {{year, month, day}, hour, minute};
}

// Up to 13 days the count is in days, then in whole weeks until two calendar months have passed,
// then in whole months until the same date a year on. Units are rounded down: 20 days are 2 weeks,
// and 15 January to 14 December is 10 months because the eleventh is a day short.
TEST(WhenText, CalendarDaysThenCoarserWordsThenTheFuture) {
    const platform::LocalTime now = at(2026, 12, 14, 10, 30);
    const struct {
        const char* what;
        std::optional<platform::LocalTime> then;
        // Given per case, so that a month's end or 29 February can lie between the two times.
        platform::LocalTime now;
        std::string text;
    } cases[] = {
        {"no archive", std::nullopt, now, "never"},
        {"earlier today", at(2026, 12, 14, 9, 5), now, "today at 09:05"},
        {"this very minute", at(2026, 12, 14, 10, 30), now, "today at 10:30"},
        {"just after midnight", at(2026, 12, 14, 0, 0), now, "today at 00:00"},
        {"yesterday", at(2026, 12, 13, 9, 15), now, "yesterday at 09:15"},
        // Days count by the calendar: a minute ago, but yesterday.
        {"a minute before midnight", at(2026, 12, 13, 23, 59), at(2026, 12, 14, 0, 0), "yesterday at 23:59"},
        {"later yesterday than now", at(2026, 12, 13, 22, 0), now, "yesterday at 22:00"},
        {"two days", at(2026, 12, 12, 23, 59), now, "2 days ago"},
        {"three days", at(2026, 12, 11, 14, 2), now, "3 days ago"},
        {"across a month's end", at(2026, 11, 30, 8, 0), at(2026, 12, 3, 8, 0), "3 days ago"},
        {"across a year's end", at(2026, 12, 31, 8, 0), at(2027, 1, 2, 8, 0), "2 days ago"},
        {"across 29 February", at(2024, 2, 28, 8, 0), at(2024, 3, 1, 8, 0), "2 days ago"},
        {"13 days", at(2026, 12, 1, 8, 0), now, "13 days ago"},
        {"14 days are two weeks", at(2026, 11, 30, 8, 0), now, "2 weeks ago"},
        {"20 days", at(2026, 11, 24, 8, 0), now, "2 weeks ago"},
        {"21 days", at(2026, 11, 23, 8, 0), now, "3 weeks ago"},
        {"a month and a bit", at(2026, 11, 1, 8, 0), now, "6 weeks ago"},
        // 61 days, yet less than two calendar months: still weeks.
        {"31 July to 30 September", at(2026, 7, 31, 8, 0), at(2026, 9, 30, 8, 0), "8 weeks ago"},
        {"two months to the day", at(2026, 10, 14, 8, 0), now, "2 months ago"},
        {"a day short of two months", at(2026, 10, 15, 8, 0), now, "8 weeks ago"},
        {"eleven months", at(2026, 1, 15, 8, 0), now, "10 months ago"},
        {"a year to the day", at(2025, 12, 14, 8, 0), now, "1 year ago"},
        {"a day short of a year", at(2025, 12, 15, 8, 0), now, "11 months ago"},
        {"years", at(2019, 3, 2, 8, 0), now, "7 years ago"},
        // A clock set back: the archive's time comes after now.
        {"later today than now", at(2026, 12, 14, 10, 31), now, "in the future: 14 December 2026 at 10:31"},
        {"tomorrow", at(2026, 12, 15, 0, 1), now, "in the future: 15 December 2026 at 00:01"},
        {"years ahead", at(2031, 3, 2, 14, 2), now, "in the future: 2 March 2031 at 14:02"},
    };
    for (const auto& c : cases) EXPECT_EQ(when_text(c.then, c.now), c.text) << c.what;
}

// An archive's time is seconds since 1970; the words go by the local clock,
// where a day may end at another hour than in UTC.
TEST(WhenText, SecondsAreTakenInTheLocalTime) {
    test::TestPlatform os;
    // 2024-03-02 12:00 UTC, on a clock ten hours ahead: 22:00 local.
    os.now = [] { return int64_t{1709380800}; };
    os.local_clock = [](int64_t seconds) {
        const int64_t local = seconds + 10 * 3600;
        const int64_t day = local / 86400 - 19783;  // 19783: 2024-03-01
        return platform::LocalTime{{2024, 3, static_cast<int>(1 + day)},
                                   static_cast<int>(local % 86400 / 3600),
                                   static_cast<int>(local % 3600 / 60)};
    };
    const struct {
        const char* what;
        std::optional<int64_t> then;
        std::string text;
    } cases[] = {
        {"none", std::nullopt, "never"},
        {"now", 1709380800, "today at 22:00"},
        // 2024-03-01 14:30 UTC is the 2nd, 00:30, ten hours ahead.
        {"yesterday in UTC, today here", 1709303400, "today at 00:30"},
        {"earlier", 1709303400 - 3600, "yesterday at 23:30"},
        {"later", 1709380800 + 600, "in the future: 2 March 2024 at 22:10"},
    };
    for (const auto& c : cases) EXPECT_EQ(when_text(os, c.then), c.text) << c.what;
}

// The system's own conversion, in a zone the test sets.
TEST(WhenText, TheSystemConvertsInItsTimeZone) {
    test::TestPlatform os;
    const struct {
        const char* zone;
        int64_t seconds;
        platform::LocalTime local;
    } cases[] = {
        {"UTC0", 1709380800, {{2024, 3, 2}, 12, 0}},
        {"XYZ-10", 1709380800, {{2024, 3, 2}, 22, 0}},
        {"XYZ+5:30", 1709380800, {{2024, 3, 2}, 6, 30}},
        {"XYZ-10", 1709303400, {{2024, 3, 2}, 0, 30}},
    };
    for (const auto& c : cases) {
        // In a POSIX TZ value the offset is what must be added to local time to reach UTC, so the
        // sign looks reversed: XYZ-10 is ten hours ahead (12:00 becomes 22:00), and XYZ+5:30 is
        // behind (12:00 becomes 06:30).
        test::ScopedEnvironment zone("TZ", c.zone);
        const platform::LocalTime local = os.local_time(c.seconds);
        // Tying the fields compares all five at once without asking for an equality operator on
        // LocalTime.
        EXPECT_EQ(std::tie(local.date.year, local.date.month, local.date.day, local.hour, local.minute),
                  std::tie(c.local.date.year, c.local.date.month, c.local.date.day, c.local.hour, c.local.minute))
            << c.zone << " " << c.seconds;
    }
}

}  // namespace
}  // namespace tovik
