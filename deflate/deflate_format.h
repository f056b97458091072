// What the deflate format itself fixes (RFC 1951), whatever compressor writes
// it: the alphabets and their sizes, the block types, and the tables of
// extra bits that follow length, distance and code-length codes. Nothing here
// is a choice of this compressor; its own limits are in deflate_internal.h.
#pragma once

#include <cstdint>

namespace tovik {

// Matches.
inline constexpr uint32_t kMinMatch = 3;
inline constexpr uint32_t kMaxMatch = 258;

// The literal/length alphabet: 256 literals, the end of a block, then the
// length codes. The fixed code covers two codes more, which never occur.
inline constexpr int kEndOfBlock = 256;
inline constexpr int kFirstLengthSymbol = 257;
inline constexpr int kLengthCodes = 29;
inline constexpr int kLiteralLeaves = kFirstLengthSymbol + kLengthCodes;  // 286
inline constexpr int kFixedLiteralLeaves = 288;
inline constexpr int kDistanceLeaves = 30;
// The code-length alphabet that describes a dynamic block's codes: lengths
// 0 to 15, then the three run symbols.
inline constexpr int kClenLeaves = 19;
inline constexpr int kRepeatPrevious = 16;  // the previous length 3 to 6 times
inline constexpr int kShortZeroRun = 17;    // 3 to 10 zero lengths
inline constexpr int kLongZeroRun = 18;     // 11 to 138 zero lengths

inline constexpr int kMaxCodeBits = 15;
inline constexpr int kMaxClenBits = 7;

// A block header is the last-block bit followed by the type in two bits.
enum BlockType : uint32_t { kStoredBlock = 0, kFixedBlock = 1, kDynamicBlock = 2 };
inline constexpr int kBlockHeaderBits = 3;
constexpr uint32_t block_header(BlockType type, bool last) { return type << 1 | (last ? 1u : 0u); }

inline constexpr int32_t length_extra_bits[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr int32_t distance_extra_bits[kDistanceLeaves] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr int32_t clen_extra_bits[kClenLeaves] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order in which a dynamic block sends the code-length code's lengths.
inline constexpr uint8_t clen_order[kClenLeaves] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The fixed literal/length code's length for `symbol`.
constexpr int fixed_literal_length(int symbol) {
    if (symbol < 144) return 8;
    if (symbol < 256) return 9;
    if (symbol < 280) return 7;
    return 8;
}
inline constexpr int kFixedDistanceLength = 5;

}  // namespace tovik
