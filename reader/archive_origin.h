// What an archive says of where it came from, read from its end without
// reading it through: its comment and its first entry's name, and, for one
// without a comment (made before comments named the folder), the folder its
// entries' names have in common, from its central directory. Enough for Keep
// to tell the archives of one backed-up folder from those of another folder
// of the same name, nested in it or elsewhere.
#pragma once

#include <optional>
#include <string>

#include "platform/files.h"

namespace tovik {

struct ArchiveOrigin {
    std::string comment;
    // The stored name of the first entry in the central directory; empty
    // when the archive holds none.
    std::string first_entry;
    // For an archive without a comment, the longest folder part common to
    // every entry's name: up to and with the last '/' that all of them share
    // ("x/Docs/" for "x/Docs/a.txt" and "x/Docs/sub/b.txt"); empty when it
    // has a comment, holds no entry, or its names share no folder.
    std::string entries_folder;
};

// Nothing when the file cannot be read, or does not end as a zip archive
// does (cut off, damaged, or no archive at all).
std::optional<ArchiveOrigin> read_archive_origin(platform::Files& os, const std::string& path);

}  // namespace tovik
