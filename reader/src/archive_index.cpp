// The central directory walked as the check walks it, with no list of what
// it should hold.
#include "reader/archive_index.h"

#include "reader/archive_origin.h"
#include "reader/src/archive_check_internal.h"
#include "zip/bytes.h"
#include "zip/record_layout.h"

namespace tovik {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

bool entry_encrypted(const ArchiveEntry& entry) { return (entry.flags & kFlagEncrypted) != 0; }

bool entry_uses_aes(const ArchiveEntry& entry) { return entry_encrypted(entry) && entry.header_method == kMethodAes; }

int64_t entry_modified(const ArchiveEntry& entry) {
    if (entry.timestamp && entry.timestamp->size() >= 5 && ((*entry.timestamp)[0] & 1) != 0) {
        return static_cast<int32_t>(get32(entry.timestamp->data() + 1));
    }
    const unsigned day = entry.date & 0x1F, month = (entry.date >> 5) & 0x0F;
    const int64_t year = 1980 + (entry.date >> 9);
    if (day == 0 || month == 0 || month > 12) return 0;
    const int64_t seconds = (entry.time >> 11) * 3600 + ((entry.time >> 5) & 0x3F) * 60 + (entry.time & 0x1F) * 2;
    return days_from_civil(year, month, day) * 86400 + seconds;
}

uint32_t entry_unix_mode(const ArchiveEntry& entry) { return entry.external_attributes >> kUnixModeShift; }

ArchiveIndex read_archive_index(platform::Files& os, const std::string& path) {
    ArchiveIndex index;
    const platform::FileHandle file = os.open_source_file(path).value_or(platform::kNoFile);
    if (file == platform::kNoFile) {
        index.outcome = CheckOutcome::unreadable;
        index.problem = check_problem::kCannotOpen;
        return index;
    }
    platform::FileInfo info;
    const CheckRequest nothing_expected;
    if (!os.query_file(file, path, info)) {
        index.outcome = CheckOutcome::unreadable;
        index.problem = check_problem::kCannotRead;
    } else {
        index.file_size = info.size;
        check::DirectoryWalker walker(os, file, info.size, nothing_expected);
        check::Stop stop = walker.find_directory();
        if (!stop) {
            index.directory_offset = walker.directory().offset;
            // Each header takes at least its fixed part: a count that lies
            // cannot reserve more than the directory holds.
            index.entries.reserve(static_cast<std::size_t>(walker.directory().entries));
            for (uint64_t i = 0; i < walker.directory().entries && !stop; ++i) {
                ArchiveEntry entry;
                stop = walker.next_any(entry);
                if (!stop) index.entries.push_back(std::move(entry));
            }
            if (!stop && !walker.at_directory_end()) stop = check::damaged({}, check_problem::kEndRecord);
        }
        if (stop) {
            index.outcome = stop->outcome;
            index.problem = stop->problem;
        }
    }
    os.close_file(file);
    if (index.outcome == CheckOutcome::intact) {
        if (const auto origin = read_archive_origin(os, path)) index.comment = origin->comment;
    }
    return index;
}

}  // namespace tovik
