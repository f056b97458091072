// What the zip format's fields can hold, where the writer must keep within it.
#pragma once

#include <cstddef>

namespace tovik {

// A name is as long as its 16-bit length field holds, on every system.
inline constexpr std::size_t kMaxEntryNameLength = 0xFFFF;

}  // namespace tovik
