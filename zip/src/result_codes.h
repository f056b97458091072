// What an operation of the archive writer came to: its callers' one channel
// of failure, and the code whose text the user reads.
#pragma once

#include <cstdint>

namespace tovik {

using ResultCode = uint32_t;

inline constexpr ResultCode RESULT_OK = 0x0;
inline constexpr ResultCode RESULT_RECENT = 0x1;
inline constexpr ResultCode RESULT_DUPLICATE_FAILED = 0x100;
inline constexpr ResultCode RESULT_OPEN_FAILED = 0x200;
inline constexpr ResultCode RESULT_NO_MEMORY = 0x300;
inline constexpr ResultCode RESULT_WRITE_FAILED = 0x400;
inline constexpr ResultCode RESULT_ENTRY_NOT_FOUND = 0x500;
inline constexpr ResultCode RESULT_MORE_DATA = 0x600;
inline constexpr ResultCode RESULT_CORRUPT = 0x700;
inline constexpr ResultCode RESULT_READ_FAILED = 0x800;
inline constexpr ResultCode RESULT_BAD_ARGUMENTS = 0x10000;
inline constexpr ResultCode RESULT_NOT_MEMORY_ARCHIVE = 0x20000;
inline constexpr ResultCode RESULT_MEMORY_TOO_SMALL = 0x30000;
inline constexpr ResultCode RESULT_PREVIOUS_ERROR = 0x40000;
inline constexpr ResultCode RESULT_ALREADY_ENDED = 0x50000;
inline constexpr ResultCode RESULT_SIZE_MISMATCH = 0x60000;
inline constexpr ResultCode RESULT_PARTLY_UNZIPPED = 0x70000;
inline constexpr ResultCode RESULT_WRONG_KIND = 0x80000;
inline constexpr ResultCode RESULT_NOT_INITIALISED = 0x1000000;
inline constexpr ResultCode RESULT_NOT_SEEKABLE = 0x2000000;
inline constexpr ResultCode RESULT_MIND_CHANGED = 0x4000000;
inline constexpr ResultCode RESULT_DEFLATE_FAILED = 0x5000000;

}  // namespace tovik
