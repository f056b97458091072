// How backups are named: a folder per backed-up folder under Folder, and in
// it one archive per run, named after the folder, the local date and the
// time. An archive is written under its unfinished name first and gets its
// final name only once it is complete, so that a name of the final form
// always means a finished archive.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tovik {

// What a backup of `source` (absolute, as the platform normalised it) is
// named after: its last component; a root, which has none, its drive letter
// (X:\ gives X) or "root" (/), so that the archive never lands straight in
// Folder under a name that begins with the underscore.
std::string backup_name(std::string_view source);

// <folder>/<base>/<base>_YYYYMMDD_<time in hexadecimal>.zip
std::string archive_path(std::string_view folder, std::string_view base, const platform::CalendarDate& date,
                         int64_t now);

// The names one run's archive may take, in order. A name that an earlier
// archive already has (two runs in one second, or two folders of one name),
// finished or still being written, is never replaced: the next second's name
// is tried instead, up to kArchiveNameAttempts names in all, so that both are
// kept and the names still sort by time.
inline constexpr int kArchiveNameAttempts = 100;
struct ArchiveNaming {
    std::string folder;
    std::string base;
    platform::CalendarDate date{};
    int64_t time = 0;     // seconds since 1970 when the run named its archive
    int passed_over = 0;  // names found taken so far
};
// The name to try now; none once every attempt is used.
std::optional<std::string> next_archive_path(const ArchiveNaming& naming);
// Passes over the names up to `file_name`, found in the archive's folder,
// when an earlier run took it from this run's names: names then keep the
// order of the runs, even where a name before it has been freed since (by
// pruning, which goes by the names).
void pass_over_names_up_to(ArchiveNaming& naming, std::string_view file_name);

// The comment each archive carries: which folder it backs up, so that two
// folders of the same name, whose archives share a folder, never count for
// each other. Control characters (and '%') are written as %1B, so that a
// reader that shows the comment shows nothing that drives a terminal, and
// no two folders get the same comment.
std::string origin_comment(std::string_view source_folder);
bool is_origin_comment(std::string_view comment);
// The folder an origin comment's first line names, its escapes undone;
// none when the comment has no origin line.
std::optional<std::string> comment_source_folder(std::string_view comment);

// A run that left files out still gives its archive the final name, so the
// archive itself says so: its comment gains a second line,
// "Incomplete: <how many files and folders> left out.", which every
// zip reader shows. A complete run's comment stays the one line it always
// was, so that its archive is byte for byte what it always was. The origin
// line escapes every control character, so no folder's line holds the line
// break that begins the mark.
std::string incomplete_comment(std::string_view comment, std::string_view left_out);
// The comment's first line: the whole comment of a complete run.
std::string_view comment_origin_line(std::string_view comment);
// Whether a line after the first marks the archive as incomplete.
bool comment_says_incomplete(std::string_view comment);

// The name an archive has while it is written.
std::string unfinished_name(std::string_view archive_path);

// What the name of one of this program's archives of `base` tells:
// <base>_<8 digits>_<hexadecimal>.zip, or that and .partial while unfinished.
struct ArchiveStamp {
    uint32_t date = 0;  // YYYYMMDD
    uint32_t time = 0;  // seconds since 1970, low 32 bits
    bool unfinished = false;
    auto operator<=>(const ArchiveStamp&) const = default;
};
std::optional<ArchiveStamp> parse_archive_name(std::string_view file_name, std::string_view base);

// An archive's time in seconds since 1970, from its name: the name holds
// the low 32 bits, and its date says which 2^32 seconds they count in.
int64_t archive_seconds(const ArchiveStamp& stamp);

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t days_since_1970(int64_t year, int64_t month, int64_t day);

inline bool is_archive_name(std::string_view file_name, std::string_view base) {
    return parse_archive_name(file_name, base).has_value();
}

}  // namespace tovik
