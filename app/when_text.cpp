#include "app/when_text.h"

#include <cstdio>
#include <tuple>

#include "app/schedule.h"

namespace tovik {

namespace {

constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
constexpr int kDaysInWeek = 7;
// Below this many days a count of days says more than one of weeks.
constexpr int kDaysBeforeWeeks = 14;
constexpr int kMonthsBeforeMonths = 2;
constexpr int kMonthsInYear = 12;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long long days_since_epoch(const platform::CalendarDate& date) {
    const long long year = date.month <= 2 ? date.year - 1LL : date.year;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long year_of_era = year - era * 400;
    const long long month = date.month;
    const long long day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    const long long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// Whole calendar months from `then` to `now`: a month is counted once its
// day of the month is reached again.
int whole_months(const platform::CalendarDate& then, const platform::CalendarDate& now) {
    const int months = (now.year - then.year) * kMonthsInYear + (now.month - then.month);
    return now.day < then.day ? months - 1 : months;
}

std::string clock_text(const platform::LocalTime& time) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", time.hour, time.minute);
    return text;
}

std::string count_ago(long long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many) + " ago";
}

std::string month_name(int month) {
    return month >= 1 && month <= kMonthsInYear ? kMonthNames[month - 1] : std::to_string(month);
}

}  // namespace

std::string when_text(const std::optional<platform::LocalTime>& then, const platform::LocalTime& now) {
    if (!then) return "never";
    const long long days = days_since_epoch(now.date) - days_since_epoch(then->date);
    const auto moment = [](const platform::LocalTime& t) { return std::tie(t.hour, t.minute); };
    if (days < 0 || (days == 0 && moment(*then) > moment(now))) {
        return "in the future: " + std::to_string(then->date.day) + " " + month_name(then->date.month) + " " +
               std::to_string(then->date.year) + " at " + clock_text(*then);
    }
    if (days == 0) return "today at " + clock_text(*then);
    if (days == 1) return "yesterday at " + clock_text(*then);
    if (days < kDaysBeforeWeeks) return count_ago(days, "day", "days");
    const int months = whole_months(then->date, now.date);
    if (months < kMonthsBeforeMonths) return count_ago(days / kDaysInWeek, "week", "weeks");
    if (months < kMonthsInYear) return count_ago(months, "month", "months");
    return count_ago(months / kMonthsInYear, "year", "years");
}

std::string backup_time_text(const platform::LocalTime& then, const platform::LocalTime& now) {
    const long long day = days_since_epoch(then.date);
    const long long days = days_since_epoch(now.date) - day;
    if (days == 0) return "today at " + clock_text(then);
    if (days == 1) return "yesterday at " + clock_text(then);
    // 1970-01-01 was a Thursday (3, counting from Monday).
    const auto weekday = static_cast<int>(((day + 3) % kDaysInWeek + kDaysInWeek) % kDaysInWeek);
    std::string text = std::string(weekday_name(weekday)) + " " + std::to_string(then.date.day) + " " +
                       month_name(then.date.month);
    if (then.date.year != now.date.year) text += " " + std::to_string(then.date.year);
    return text + " at " + clock_text(then);
}

std::string when_text(platform::Platform& os, std::optional<int64_t> then_seconds) {
    std::optional<platform::LocalTime> then;
    if (then_seconds) then = os.local_time(*then_seconds);
    return when_text(then, os.local_time(os.now_seconds()));
}

}  // namespace tovik
