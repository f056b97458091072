// How the files of a backup are named in its archive: the one place where a
// system's path becomes the name that its entry is stored under. The writer
// stores the names it is given as they are; the read-back check, Keep, the
// search for a folder's earlier backups and a restore go by these names.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

namespace tovik {

// How a system writes its paths, as far as the names stored from them go.
struct PathConvention {
    char separator;               // what joins a folder and a name
    std::string_view separators;  // what ends a folder's name in a path
    // A POSIX path's leading '/', which readers refuse at the start of a
    // name, is dropped; Windows names begin with their drive (C:/) or share
    // (//server/share/), as they always have.
    bool drops_leading_separators;
};

inline constexpr PathConvention kPosixPaths{'/', "/", true};
inline constexpr PathConvention kWindowsPaths{'\\', "\\/", false};
// This system's own.
inline constexpr PathConvention kNativePaths{platform::kSeparator, platform::kSeparators,
                                             platform::kStripLeadingSeparators};

// The name that the file at `path` is stored under: zip names use '/'
// between folders, whatever the system's separators are; any other
// character, a backslash in a POSIX name among them, stays as it is. Empty
// when the name cannot be stored: nothing is left of it, or it is longer
// than a name's length field holds.
std::string stored_entry_name(std::string_view path, const PathConvention& paths = kNativePaths);

// How the names of the entries under `folder` begin: its stored path and a
// '/'. Empty where that tells nothing (a root, whose stored path is empty).
std::string stored_folder_prefix(std::string_view folder, const PathConvention& paths = kNativePaths);

}  // namespace tovik
