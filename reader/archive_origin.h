// What an archive says of where it came from, read from its end without
// reading it through: its comment and its first entry's name. Enough for
// Keep to tell the archives of one backed-up folder from those of another
// folder of the same name.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace tovik {

struct ArchiveOrigin {
    std::string comment;
    // The stored name of the first entry in the central directory; empty
    // when the archive holds none.
    std::string first_entry;
};

// Nothing when the file cannot be read, or does not end as a zip archive
// does (cut off, damaged, or no archive at all).
std::optional<ArchiveOrigin> read_archive_origin(platform::Platform& os, const std::string& path);

}  // namespace tovik
