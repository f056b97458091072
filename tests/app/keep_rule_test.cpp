#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "app/archive_name.h"
#include "app/keep_rule.h"
#include "tests/support/test_platform.h"

namespace tovik {
namespace {

// The local clock runs two hours ahead of UTC, so that a rule that went by
// the UTC calendar would put the archives near midnight on other days.
constexpr int64_t kOffset = 2 * 3600;

platform::LocalTime local(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds + kOffset);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return {{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}, tm.tm_hour, tm.tm_min};
}

// "YYYY-MM-DD HH:MM[:SS]" on the local clock, in seconds since 1970.
int64_t seconds_at(const std::string& when) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    EXPECT_GE(std::sscanf(when.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second), 5) << when;
    return days_since_1970(year, month, day) * 86'400 + hour * 3600 + minute * 60 + second - kOffset;
}

// An archive as a run at that local time names it. "!" before the time
// marks an incomplete one, "*" one just made.
KeepCandidate candidate(std::string when) {
    KeepCandidate c;
    if (when.starts_with('!')) {
        c.complete = false;
        when.erase(0, 1);
    } else if (when.starts_with('*')) {
        c.just_made = true;
        when.erase(0, 1);
    }
    const int64_t seconds = seconds_at(when);
    const platform::CalendarDate date = local(seconds).date;
    c.stamp.date = static_cast<uint32_t>(date.year * 10'000 + date.month * 100 + date.day);
    c.stamp.time = static_cast<uint32_t>(seconds);
    return c;
}

// "YYYY-MM-DD" of `day` days since 1970.
std::string day_text(int64_t day) {
    const std::time_t t = static_cast<std::time_t>(day * 86'400);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return text;
}

int64_t day_of(const std::string& date) {
    int year = 0, month = 0, day = 0;
    EXPECT_EQ(std::sscanf(date.c_str(), "%d-%d-%d", &year, &month, &day), 3) << date;
    return days_since_1970(year, month, day);
}

// Archives at `time` on every `step`th day from `first` to `last`, but for
// the days `skipped`.
std::vector<std::string> every(const std::string& first, const std::string& last, int step, const std::string& time,
                               const std::vector<std::string>& skipped = {}) {
    std::vector<std::string> whens;
    for (int64_t day = day_of(first); day <= day_of(last); day += step) {
        if (std::find(skipped.begin(), skipped.end(), day_text(day)) != skipped.end()) continue;
        whens.push_back(day_text(day) + " " + time);
    }
    return whens;
}

std::vector<std::string> hourly(const std::string& first, int hours) {
    std::vector<std::string> whens;
    for (int hour = 0; hour < hours; ++hour) {
        const int64_t at = seconds_at(first) + hour * 3600 + kOffset;
        char time[8];
        std::snprintf(time, sizeof time, "%02d:%02d", static_cast<int>(at % 86'400 / 3600),
                      static_cast<int>(at % 3600 / 60));
        whens.push_back(day_text(at / 86'400) + " " + time);
    }
    return whens;
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// What the rule keeps of `whens`, in their order, at local time `now`.
std::vector<std::string> kept(const std::vector<std::string>& whens, const KeepRule& rule, const std::string& now) {
    test::TestPlatform os;
    os.local_clock = local;
    std::vector<KeepCandidate> archives;
    for (const std::string& when : whens) archives.push_back(candidate(when));
    const std::vector<std::size_t> deleted = archives_to_delete(os, archives, rule, seconds_at(now));
    for (std::size_t i = 1; i < deleted.size(); ++i) {
        EXPECT_LT(archives[deleted[i - 1]].stamp.time, archives[deleted[i]].stamp.time) << "oldest first";
    }
    std::vector<std::string> left;
    for (std::size_t i = 0; i < whens.size(); ++i) {
        if (std::find(deleted.begin(), deleted.end(), i) == deleted.end()) left.push_back(whens[i]);
    }
    return left;
}

const KeepRule kByAge{KeepRule::Kind::by_age, 0, std::nullopt};

KeepRule by_age_for_months(unsigned months) { return {KeepRule::Kind::by_age, 0, months}; }

// "Now" is Monday 16 June 2025, noon: the two years before it hold the 1st
// and 15th of each month of the first year, a Wednesday of each week of the
// next (none in September, none on 8 and 15 January), a day of the last two
// months (three in one minute on 20 May), and every hour of the last day and
// a half (two more in the minute before noon).
const std::string kNow = "2025-06-16 12:00";

TEST(KeepRule, ByAgeKeepsTheLastDayThenOneADayAWeekAndAMonth) {
    // Of the first year's 1st and 15th, only the 15th, each month's newest, stays.
    const auto older = [](bool fifteenths) {
        std::vector<std::string> whens;
        for (const std::string& when : every("2023-06-01", "2024-05-31", 1, "08:00")) {
            if (when.substr(8, 2) == (fifteenths ? "15" : "01")) whens.push_back(when);
        }
        return whens;
    };
    const std::vector<std::string> two_years = joined({
        older(false),
        older(true),
        every("2024-06-19", "2025-04-09", 7, "18:00",
              {"2024-09-04", "2024-09-11", "2024-09-18", "2024-09-25", "2025-01-08", "2025-01-15"}),
        every("2025-04-16", "2025-06-14", 1, "09:00"),
        {"2025-05-20 09:00:20", "2025-05-20 09:00:40"},
        hourly("2025-06-15 00:00", 37),
        {"2025-06-16 11:59:10", "2025-06-16 11:59:30"},
    });
    // Each month's newest Wednesday before the 26 weeks (the first begins on
    // Monday 23 December); September has none.
    const std::vector<std::string> monthly = {"2024-06-26 18:00", "2024-07-31 18:00", "2024-08-28 18:00",
                                              "2024-10-30 18:00", "2024-11-27 18:00"};
    // April's newest, after its last Sunday.
    const std::vector<std::string> april = {"2025-04-30 09:00"};
    // The 26 weeks: a Wednesday each, but for the two missing ones; then
    // the Sundays of the days before the 30.
    const std::vector<std::string> weekly = joined({
        every("2024-12-25", "2025-04-09", 7, "18:00", {"2025-01-08", "2025-01-15"}),
        {"2025-04-20 09:00", "2025-04-27 09:00", "2025-05-04 09:00", "2025-05-11 09:00"},
    });
    // The 30 days, 18 May to today: each one's newest (of 20 May, the last
    // of its minute); the last 24 hours, from noon yesterday, whole.
    const std::vector<std::string> daily = joined({
        {"2025-05-18 09:00", "2025-05-19 09:00"},
        every("2025-05-21", "2025-06-14", 1, "09:00"),
        {"2025-05-20 09:00:40"},
        hourly("2025-06-15 12:00", 25),
        {"2025-06-16 11:59:10", "2025-06-16 11:59:30"},
    });
    const auto sorted = [](std::vector<std::string> whens) {
        std::sort(whens.begin(), whens.end());
        return whens;
    };
    const struct {
        const char* what;
        KeepRule rule;
        std::vector<std::string> left;
    } cases[] = {
        {"every month for ever", kByAge, joined({older(true), monthly, april, weekly, daily})},
        {"the last twelve months", by_age_for_months(12),
         joined(
             {{"2024-07-31 18:00", "2024-08-28 18:00", "2024-10-30 18:00", "2024-11-27 18:00"}, april, weekly, daily})},
        {"this month alone", by_age_for_months(1), joined({weekly, daily})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sorted(kept(two_years, c.rule, kNow)), sorted(c.left)) << c.what;
    }
}

TEST(KeepRule, TheNewestCompleteAndWhatWasJustMadeAlwaysStay) {
    const struct {
        const char* what;
        std::vector<std::string> archives;
        KeepRule rule;
        std::vector<std::string> left;
    } cases[] = {
        {"one archive, years old", {"2021-03-04 10:00"}, by_age_for_months(1), {"2021-03-04 10:00"}},
        {"the newest complete behind newer incomplete ones",
         {"2021-03-04 10:00", "2021-03-05 10:00", "!2025-06-16 09:00", "!2025-06-16 10:00"},
         by_age_for_months(1),
         {"2021-03-05 10:00", "!2025-06-16 09:00", "!2025-06-16 10:00"}},
        {"the newest complete behind newer incomplete ones, keeping one",
         {"2025-06-16 08:00", "!2025-06-16 09:00", "!2025-06-16 10:00"},
         keep_newest(1),
         {"2025-06-16 08:00", "!2025-06-16 10:00"}},
        // A run within the same second as an earlier one, or after the
        // clock was set back, names its archive older than those before it.
        {"just made under an older name",
         {"*2025-05-01 10:00", "2025-04-30 10:00", "2025-05-01 11:00"},
         by_age_for_months(1),
         {"*2025-05-01 10:00", "2025-05-01 11:00"}},
        {"just made under an older name, keeping one",
         {"*2020-01-01 10:00", "2020-01-01 10:01"},
         keep_newest(1),
         {"*2020-01-01 10:00"}},
        {"just made beside this run",
         {"*2025-06-16 11:00", "*2025-06-16 11:01", "2025-06-16 10:00"},
         keep_newest(1),
         {"*2025-06-16 11:00", "*2025-06-16 11:01"}},
        // Named by a clock that ran ahead: recent until now catches up.
        {"named later than now",
         {"2024-01-01 10:00", "2024-02-01 10:00", "2026-01-01 10:00", "2027-01-01 10:00"},
         by_age_for_months(1),
         {"2026-01-01 10:00", "2027-01-01 10:00"}},
        {"keep all",
         {"2020-01-01 10:00", "2020-01-01 10:01", "!2020-01-01 10:02"},
         KeepRule{},
         {"2020-01-01 10:00", "2020-01-01 10:01", "!2020-01-01 10:02"}},
        {"keep 0 keeps all",
         {"2020-01-01 10:00", "2020-01-01 10:01"},
         keep_newest(0),
         {"2020-01-01 10:00", "2020-01-01 10:01"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kept(c.archives, c.rule, kNow), c.left) << c.what;
    }
}

TEST(KeepRule, AnIncompleteArchiveStandsInOnlyForADayWithoutACompleteOne) {
    const struct {
        const char* what;
        std::vector<std::string> archives;
        std::vector<std::string> left;
    } cases[] = {
        {"a complete one of its day makes it go, even within the last day",
         {"2025-06-16 08:00", "!2025-06-16 09:00", "!2025-06-10 09:00", "2025-06-10 08:00"},
         {"2025-06-16 08:00", "2025-06-10 08:00"}},
        {"of a day without one, the newest stays; within the last day, all",
         {"2025-06-14 08:00", "!2025-06-12 09:00", "!2025-06-12 10:00", "!2025-06-15 13:00", "!2025-06-16 09:00",
          "!2025-06-16 10:00"},
         {"2025-06-14 08:00", "!2025-06-12 10:00", "!2025-06-15 13:00", "!2025-06-16 09:00", "!2025-06-16 10:00"}},
        // A week's or a month's newest is one of the complete ones.
        {"older than the 30 days it goes",
         {"!2025-05-16 10:00", "!2025-05-17 10:00", "2025-05-18 09:00", "2025-05-18 10:00", "!2025-01-01 10:00"},
         {"2025-05-18 10:00"}},
        {"a complete one after midnight, local time, is of another day",
         {"!2025-06-10 23:30", "2025-06-11 00:30"},
         {"!2025-06-10 23:30", "2025-06-11 00:30"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kept(c.archives, kByAge, kNow), c.left) << c.what;
    }
}

TEST(KeepRule, DaysAndWeeksAreThoseOfTheLocalCalendar) {
    // Sunday 23:30 and Monday 00:30 local are both Sunday in UTC: by the
    // local calendar, each is its week's newest. Months end as locally too.
    const std::vector<std::string> archives = {"2025-03-02 22:00", "2025-03-02 23:30", "2025-03-03 00:30",
                                               "2025-01-31 23:30", "2025-02-01 00:30", "2025-02-01 01:00"};
    EXPECT_EQ(kept(archives, kByAge, kNow), (std::vector<std::string>{"2025-03-02 23:30", "2025-03-03 00:30",
                                                                      "2025-01-31 23:30", "2025-02-01 01:00"}));
}

}  // namespace
}  // namespace tovik
