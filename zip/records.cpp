// The zip records, byte by byte, and the MS-DOS date and time encoding.
#include "zip/writer.h"

namespace tovik {

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kDataDescriptorSignature = 0x08074B50;
constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr uint32_t kEndRecordSignature = 0x06054B50;

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;
constexpr int64_t kDaysFrom1601To1970 = 134'774;

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Writes `count` bytes (nothing for an empty part); false on a short write.
bool write_part(ArchiveWriter& writer, const void* bytes, uint32_t count) {
    return count == 0 || archive_write(writer, static_cast<const uint8_t*>(bytes), count) == count;
}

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
    const uint64_t seconds = file_time / kTicksPerSecond;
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
    return (static_cast<int64_t>(file_time) - kTicksFrom1601To1970) / kTicksPerSecond;
}

bool write_local_header(ArchiveWriter& writer, const EntryRecord& r) {
    uint8_t h[kLocalHeaderFixedSize];
    put32(h + 0, kLocalHeaderSignature);
    put16(h + 4, r.version_needed);
    put16(h + 6, r.local_flags);
    put16(h + 8, r.method);
    put16(h + 10, r.dos_datetime & 0xFFFF);
    put16(h + 12, r.dos_datetime >> 16);
    put32(h + 14, r.data_crc);
    put32(h + 18, static_cast<uint32_t>(r.compressed_size));
    put32(h + 22, static_cast<uint32_t>(r.uncompressed_size));
    put16(h + 26, static_cast<uint32_t>(r.name.size()));
    put16(h + 28, r.local_extra_length);
    return write_part(writer, h, sizeof h) && write_part(writer, r.name.data(), static_cast<uint32_t>(r.name.size())) &&
           write_part(writer, r.local_extra.data(), r.local_extra_length);
}

bool write_data_descriptor(ArchiveWriter& writer, const EntryRecord& r) {
    uint8_t d[kDataDescriptorSize];
    put32(d + 0, kDataDescriptorSignature);
    put32(d + 4, r.data_crc);
    put32(d + 8, static_cast<uint32_t>(r.compressed_size));
    put32(d + 12, static_cast<uint32_t>(r.uncompressed_size));
    return write_part(writer, d, sizeof d);
}

bool write_central_header(ArchiveWriter& writer, const EntryRecord& r) {
    uint8_t h[kCentralHeaderFixedSize];
    put32(h + 0, kCentralHeaderSignature);
    put16(h + 4, r.version_made_by);
    put16(h + 6, r.version_needed);
    put16(h + 8, r.flags);
    put16(h + 10, r.method);
    put16(h + 12, r.dos_datetime & 0xFFFF);
    put16(h + 14, r.dos_datetime >> 16);
    put32(h + 16, r.data_crc);
    put32(h + 20, static_cast<uint32_t>(r.compressed_size));
    put32(h + 24, static_cast<uint32_t>(r.uncompressed_size));
    put16(h + 28, static_cast<uint32_t>(r.name.size()));
    put16(h + 30, r.central_extra_length);
    put16(h + 32, r.comment_length);
    put16(h + 34, r.disk_start);
    put16(h + 36, r.internal_attributes);
    put32(h + 38, r.external_attributes);
    put32(h + 42, static_cast<uint32_t>(r.local_header_offset));
    return write_part(writer, h, sizeof h) && write_part(writer, r.name.data(), static_cast<uint32_t>(r.name.size())) &&
           write_part(writer, r.central_extra.data(), r.central_extra_length);
}

bool write_end_record(ArchiveWriter& writer, uint32_t entry_count, uint32_t directory_size, uint32_t directory_offset) {
    uint8_t e[kEndRecordSize] = {};
    put32(e + 0, kEndRecordSignature);
    put16(e + 8, entry_count & 0xFFFF);
    put16(e + 10, entry_count & 0xFFFF);
    put32(e + 12, directory_size);
    put32(e + 16, directory_offset);
    return write_part(writer, e, sizeof e);
}

}  // namespace tovik
