// Facts of Windows paths and names that the logic above the platform relies
// on. CMake puts this folder on the include path of Windows builds only.
#pragma once

#include <cstddef>
#include <string_view>

namespace tovik::platform {

inline constexpr char kSeparator = '\\';
// Windows takes '/' for '\' in paths.
inline constexpr std::string_view kSeparators = "\\/";
// Windows paths fit a MAX_PATH buffer (259 bytes and the terminator).
inline constexpr std::size_t kMaxPathLength = 259;
inline constexpr std::size_t kMaxEntryNameLength = 260;
// Stored names begin with the drive, as they always have.
inline constexpr bool kStripLeadingSeparators = false;

}  // namespace tovik::platform
