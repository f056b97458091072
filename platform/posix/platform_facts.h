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
// Zip names are as long as the name field holds.
inline constexpr std::size_t kMaxEntryNameLength = 0xFFFF;
// Absolute paths begin with '/', which readers refuse at the start of a
// name; stored names drop it.
inline constexpr bool kStripLeadingSeparators = true;

// No path limit of our own: the system reports what it cannot hold.
constexpr bool path_too_long(std::string_view) { return false; }

}  // namespace tovik::platform
