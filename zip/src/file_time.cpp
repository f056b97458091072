#include "zip/src/file_time.h"

#include "platform/files.h"

namespace tovik {

namespace {

constexpr int64_t kDaysFrom1601To1970 = platform::kFileTimeTicksBefore1970 / platform::kFileTimeTicksPerSecond / 86400;

struct CivilDate {
    int64_t year;
    unsigned month;
    unsigned day;
};

// Proleptic Gregorian date of a day count from 1970-01-01.
CivilDate civil_from_days(int64_t days) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned mp = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

DosDateTime filetime_to_dos(uint64_t file_time) {
    // UTC, as the file system reports it; the fields are not moved to local time.
    const uint64_t seconds = file_time / platform::kFileTimeTicksPerSecond;
    const int64_t days = static_cast<int64_t>(seconds / 86400) - kDaysFrom1601To1970;
    const auto second_of_day = static_cast<uint32_t>(seconds % 86400);
    const CivilDate date = civil_from_days(days);
    const uint32_t hour = second_of_day / 3600;
    const uint32_t minute = second_of_day / 60 % 60;
    const uint32_t second = second_of_day % 60;
    return {static_cast<uint16_t>((date.year - 1980) * 512 + (date.month & 15) * 32 + (date.day & 31)),
            static_cast<uint16_t>(hour * 2048 + (minute & 63) * 32 + second / 2)};
}

int64_t filetime_to_unix_seconds(uint64_t file_time) {
    return (static_cast<int64_t>(file_time) - platform::kFileTimeTicksBefore1970) / platform::kFileTimeTicksPerSecond;
}

}  // namespace tovik
