// Facts of Windows paths and names that the logic above the platform relies
// on. CMake puts this folder on the include path of Windows builds only.
#pragma once

#include <cstddef>
#include <string_view>

namespace tovik::platform {

inline constexpr char kSeparator = '\\';
// Windows takes '/' for '\' in paths.
inline constexpr std::string_view kSeparators = "\\/";

// The UTF-16 units that Windows stores for this UTF-8 text.
constexpr std::size_t utf16_units(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++units;  // a character begins
        if (byte >= 0xF0) ++units;           // beyond the first plane: two units
    }
    return units;
}

// Whether Windows cannot hold the path: 32,767 UTF-16 units, less the
// prefix that makes it a long path (\\?\UNC\ at most).
constexpr bool path_too_long(std::string_view utf8) { return utf16_units(utf8) > 32767 - 8; }

// Settings count characters as the registry holds them: UTF-16 units.
constexpr std::size_t setting_length(std::string_view utf8) { return utf16_units(utf8); }

// A drive's folder (C:\...) or a network share (\\server\share...).
constexpr bool is_absolute_path(std::string_view path) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;
    const bool letter = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return letter && path[1] == ':' && separator(path[2]);
}

// Stored names begin with the drive, as they always have.
inline constexpr bool kStripLeadingSeparators = false;

// The name of the archive folder's lock, a file inside it.
inline constexpr std::string_view kFolderLockName = "tovik-backup.lock";

// What names a restore may write: Windows refuses drive letters, device
// names (CON, NUL, COM1), ':' (streams) and a few characters more in a
// name, and its disks take two names that differ only in case for one.
inline constexpr bool kWindowsNames = true;
inline constexpr bool kNamesIgnoreCase = true;

}  // namespace tovik::platform
