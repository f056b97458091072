// How backups are named: a folder per backed-up folder under Folder, and in
// it one archive per run, named after the folder, the local date and the
// time. An archive is written under its unfinished name first and gets its
// final name only once it is complete, so that a name of the final form
// always means a finished archive.
#pragma once

#include <cstdint>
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

// The name an archive has while it is written.
std::string unfinished_name(std::string_view archive_path);

// Whether `file_name` is one of this program's archives of `base`, finished
// or unfinished: <base>_<8 digits>_<hexadecimal>.zip, or that and .partial.
bool is_archive_name(std::string_view file_name, std::string_view base);

}  // namespace tovik
