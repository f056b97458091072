// Facts of POSIX paths and names that the logic above the platform relies on.
// CMake puts this folder on the include path of POSIX builds only.
#pragma once

#include <cstddef>
#include <string_view>

namespace tovik::platform {

inline constexpr char kSeparator = '/';
// Characters that end a folder's name in a path. A backslash is an ordinary
// character of a POSIX file name.
inline constexpr std::string_view kSeparators = "/";
// Absolute paths begin with '/', which readers refuse at the start of a
// name; stored names drop it.
inline constexpr bool kStripLeadingSeparators = true;

// The name of the archive folder's lock inside it; none: the folder itself
// carries the lock.
inline constexpr std::string_view kFolderLockName = "";

// No path limit of our own: the system reports what it cannot hold.
constexpr bool path_too_long(std::string_view) { return false; }

// Settings count characters, as a user does: each UTF-8 sequence is one,
// whatever its bytes (a stray byte counts as one too).
constexpr std::size_t setting_length(std::string_view utf8) {
    std::size_t characters = 0;
    for (const char c : utf8) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    }
    return characters;
}

constexpr bool is_absolute_path(std::string_view path) { return path.starts_with('/'); }

// What names a restore may write: Windows refuses drive letters, device
// names (CON, NUL, COM1), ':' (streams) and a few characters more in a
// name, and its disks take two names that differ only in case for one.
inline constexpr bool kWindowsNames = false;
inline constexpr bool kNamesIgnoreCase = false;

}  // namespace tovik::platform
