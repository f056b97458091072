// The two per-symbol operations, kept inline: the match engine calls
// code_trees_tally for every literal and match, and the block writer calls
// put_bits for every code. Included by deflate_internal.h only.
#pragma once

namespace tovik {

// The texts of these operations' consistency checks, as fault reports show
// them.
inline constexpr char kInvalidBitCount[] = "a code of no bits, or of more than 15, was to be written (check bit-count)";
inline constexpr char kSymbolOutOfRange[] =
    "a match was recorded with a distance or length outside the format's range (check match-range)";

// Appends the `length` low bits of `value` (1 to 15 bits, no higher bit set).
// At most 16 bits wait in bit_buffer between calls, so one call writes at most
// one pair of bytes and never loops.
inline void put_bits(CompressorState& s, uint32_t value, int length) {
    if (length < 1 || length > kMaxCodeBits) s.error_text = kInvalidBitCount;
    s.bits_written += static_cast<uint32_t>(length);
    const int found = s.bit_count;
    s.bit_buffer |= value << found;
    s.bit_count += length;
    if (s.bit_count <= 16) return;
    if (s.out_count >= s.out_capacity - 1) flush_output(s);
    s.out_buffer[s.out_count] = static_cast<uint8_t>(s.bit_buffer);
    s.out_buffer[s.out_count + 1] = static_cast<uint8_t>(s.bit_buffer >> 8);
    s.out_count += 2;
    s.bit_count -= 16;
    s.bit_buffer = value >> (16 - found);
}

// Records one literal (distance 0, lc the byte) or one match (distance 1 to
// 32506, lc the length minus 3), and counts it in its code tree's weights.
// True when the block must end now.
inline bool code_trees_tally(CompressorState& s, uint32_t distance, uint32_t lc) {
    s.symbol_buf[s.symbol_count++] = static_cast<uint8_t>(lc);
    if (distance == 0) {
        s.literal_tree[lc & 0xFF].weight++;
    } else {
        const uint32_t d = distance - 1;
        if ((d & 0xFFFF) >= kMaxDistance || (lc & 0xFFFF) > 255 || distance_code(s, d & 0x7FFF) >= kDistanceLeaves) {
            s.error_text = kSymbolOutOfRange;
        }
        s.literal_tree[kFirstLengthSymbol + s.maps.length_to_code[lc & 0xFF]].weight++;
        s.distance_tree[distance_code(s, d & 0x7FFF)].weight++;
        s.distance_buf[s.distance_count++] = static_cast<uint16_t>(d);
        s.pending_flags |= s.next_flag_bit;
    }
    s.next_flag_bit = static_cast<uint8_t>(s.next_flag_bit << 1);
    if ((s.symbol_count & 7) == 0) {
        s.match_flags[s.flag_count++] = s.pending_flags;
        s.pending_flags = 0;
        s.next_flag_bit = 1;
    }
    // A block that already compresses well is ended early, so that the codes
    // can adapt to what follows; only the distance side is costed exactly.
    static_assert((kMinBlockInput & (kMinBlockInput - 1)) == 0 && kMinBlockInput <= kMaxBlockSymbols);
    if (s.level > 2 && (s.symbol_count & (kMinBlockInput - 1)) == 0) {
        uint32_t estimate = s.symbol_count * 8;
        for (int c = 0; c < kDistanceLeaves; ++c) {
            estimate += s.distance_tree[c].weight * static_cast<uint32_t>(5 + distance_extra_bits[c]);
        }
        const uint32_t covered = s.cursor - static_cast<uint32_t>(s.block_mark);
        if (s.distance_count < s.symbol_count / 2 && estimate / 8 < covered / 2) return true;
    }
    return s.symbol_count == kMaxBlockSymbols;
}

}  // namespace tovik
