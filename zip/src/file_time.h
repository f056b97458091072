// A file's times as the zip records carry them: the MS-DOS date and time of
// the classic fields, and the seconds since 1970 of the timestamp field.
#pragma once

#include <cstdint>

namespace tovik {

struct DosDateTime {
    uint16_t date;
    uint16_t time;
};
// From a platform file time (100 ns ticks since 1601).
DosDateTime filetime_to_dos(uint64_t file_time);
int64_t filetime_to_unix_seconds(uint64_t file_time);

}  // namespace tovik
