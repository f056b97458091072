#include "app/schedule.h"

#include <array>
#include <cstdio>

#include "app/settings.h"

namespace tovik {

namespace {

constexpr std::array<std::string_view, 7> kAbbreviations{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kNames{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                 "Friday", "Saturday", "Sunday"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "HH:MM", two digits each, within the day.
std::optional<std::pair<int, int>> parse_clock(std::string_view text) {
    if (text.size() != 5 || text[2] != ':' || !is_digit(text[0]) || !is_digit(text[1]) || !is_digit(text[3]) ||
        !is_digit(text[4])) {
        return std::nullopt;
    }
    const int hour = (text[0] - '0') * 10 + (text[1] - '0');
    const int minute = (text[3] - '0') * 10 + (text[4] - '0');
    if (hour > 23 || minute > 59) return std::nullopt;
    return std::pair{hour, minute};
}

std::string clock_text(const Schedule& schedule) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", schedule.hour % 100, schedule.minute % 100);
    return text;
}

}  // namespace

std::string_view weekday_abbreviation(int weekday) { return kAbbreviations.at(static_cast<std::size_t>(weekday)); }
std::string_view weekday_name(int weekday) { return kNames.at(static_cast<std::size_t>(weekday)); }

std::optional<Schedule> parse_schedule(std::string_view value) {
    Schedule schedule;
    std::string_view clock;
    if (value.substr(0, 6) == "daily ") {
        clock = value.substr(6);
    } else if (value.substr(0, 7) == "weekly " && value.size() > 11 && value[10] == ' ') {
        schedule.every = Every::week;
        const std::string_view day = value.substr(7, 3);
        bool found = false;
        for (std::size_t i = 0; i < kAbbreviations.size(); ++i) {
            if (day == kAbbreviations[i]) {
                schedule.weekday = static_cast<int>(i);
                found = true;
            }
        }
        if (!found) return std::nullopt;
        clock = value.substr(11);
    } else {
        return std::nullopt;
    }
    const auto time = parse_clock(clock);
    if (!time) return std::nullopt;
    schedule.hour = time->first;
    schedule.minute = time->second;
    return schedule;
}

std::string format_schedule(const Schedule& schedule) {
    if (schedule.every == Every::day) return "daily " + clock_text(schedule);
    return "weekly " + std::string(weekday_abbreviation(schedule.weekday)) + " " + clock_text(schedule);
}

std::string describe_schedule(const Schedule& schedule) {
    if (schedule.every == Every::day) return "every day at " + clock_text(schedule);
    return "every week on " + std::string(weekday_name(schedule.weekday)) + " at " + clock_text(schedule);
}

std::optional<unsigned> parse_reminder_days(std::string_view value) {
    if (value.empty()) return kDefaultReminderDays;
    if (value.size() > kSettingReminderDays.longest) return std::nullopt;
    unsigned days = 0;
    for (const char c : value) {
        if (!is_digit(c)) return std::nullopt;
        days = days * 10 + static_cast<unsigned>(c - '0');
    }
    return days;
}

}  // namespace tovik
