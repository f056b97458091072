// Block emission: each block is written stored, with the fixed codes or with
// dynamic codes, whichever is smallest, from the symbols code_trees_tally
// recorded.
#include "deflate/deflate_internal.h"

namespace tovik {

namespace {

// The texts of this file's consistency checks, as fault reports show them.
constexpr char kRepeatCountOutOfRange[] = "a repeat of the previous code length was not of 3 to 6 (check repeat-count)";
constexpr char kTooFewCodes[] = "a block header declared fewer codes than the format requires (check too-few-codes)";
constexpr char kTooManyCodes[] = "a block header declared more codes than the format allows (check too-many-codes)";
constexpr char kDistanceCodeOutOfRange[] = "a match distance had no distance code (check distance-code)";
constexpr char kSizeMismatch[] =
    "the sizes counted block by block differ from the bits written (check compressed-size)";

}  // namespace

void code_trees_init(CompressorState& s) {
    s.compressed_bytes = 0;
    s.compressed_bits = 0;
    start_block(s);
}

void start_block(CompressorState& s) {
    for (int n = 0; n < kLiteralLeaves; ++n) s.literal_tree[n].weight = 0;
    for (int n = 0; n < kDistanceLeaves; ++n) s.distance_tree[n].weight = 0;
    for (int n = 0; n < kClenLeaves; ++n) s.clen_tree[n].weight = 0;
    s.literal_tree[kEndOfBlock].weight = 1;
    s.dynamic_bits = 0;
    s.fixed_bits = 0;
    s.symbol_count = 0;
    s.distance_count = 0;
    s.flag_count = 0;
    s.pending_flags = 0;
    s.next_flag_bit = 1;
}

namespace {

enum class RunKind { literal_lengths, repeat_previous, short_zeros, long_zeros };

// Walks code_len[0..max] as runs and reports each run once, in the shape it
// is sent in. Relies on the end marker that count_length_runs puts at max + 1.
template <typename Visit>
void walk_length_runs(const TreeNode* tree, int max, Visit&& visit) {
    int prev = -1;
    int run = 0;
    int next = tree[0].code_len;
    int limit = next == 0 ? 138 : 7;
    int minimum = next == 0 ? 3 : 4;
    for (int n = 0; n <= max; ++n) {
        const int cur = next;
        next = tree[n + 1].code_len;
        if (++run < limit && cur == next) continue;
        if (run < minimum) {
            visit(RunKind::literal_lengths, cur, prev, run);
        } else if (cur != 0) {
            visit(RunKind::repeat_previous, cur, prev, run);
        } else if (run <= 10) {
            visit(RunKind::short_zeros, cur, prev, run);
        } else {
            visit(RunKind::long_zeros, cur, prev, run);
        }
        run = 0;
        prev = cur;
        if (next == 0) {
            limit = 138;
            minimum = 3;
        } else if (cur == next) {
            limit = 6;
            minimum = 3;
        } else {
            limit = 7;
            minimum = 4;
        }
    }
}

inline void send_code(CompressorState& s, const TreeNode* tree, int symbol) {
    put_bits(s, tree[symbol].code, tree[symbol].code_len);
}

}  // namespace

void count_length_runs(CompressorState& s, TreeNode* tree, int max) {
    tree[max + 1].code_len = 0xFFFF;
    TreeNode* clen = s.clen_tree;
    walk_length_runs(tree, max, [clen](RunKind kind, int cur, int prev, int run) {
        switch (kind) {
            case RunKind::literal_lengths: clen[cur].weight = static_cast<uint16_t>(clen[cur].weight + run); break;
            case RunKind::repeat_previous:
                if (cur != prev) clen[cur].weight++;
                clen[kRepeatPrevious].weight++;
                break;
            case RunKind::short_zeros: clen[kShortZeroRun].weight++; break;
            case RunKind::long_zeros: clen[kLongZeroRun].weight++; break;
        }
    });
}

void send_length_runs(CompressorState& s, TreeNode* tree, int max) {
    const TreeNode* clen = s.clen_tree;
    walk_length_runs(tree, max, [&s, clen](RunKind kind, int cur, int prev, int run) {
        switch (kind) {
            case RunKind::literal_lengths:
                while (run-- > 0) send_code(s, clen, cur);
                break;
            case RunKind::repeat_previous:
                if (cur != prev) {
                    send_code(s, clen, cur);
                    --run;
                }
                send_code(s, clen, kRepeatPrevious);
                if (run - 3 < 0 || run - 3 > 3) s.error_text = kRepeatCountOutOfRange;
                put_bits(s, static_cast<uint32_t>(run - 3), 2);
                break;
            case RunKind::short_zeros:
                send_code(s, clen, kShortZeroRun);
                put_bits(s, static_cast<uint32_t>(run - 3), 3);
                break;
            case RunKind::long_zeros:
                send_code(s, clen, kLongZeroRun);
                put_bits(s, static_cast<uint32_t>(run - 11), 7);
                break;
        }
    });
}

namespace {

int build_clen_tree(CompressorState& s) {
    count_length_runs(s, s.literal_tree, s.literal_desc.top_symbol);
    count_length_runs(s, s.distance_tree, s.distance_desc.top_symbol);
    build_code_tree(s, s.clen_desc);
    int i = kClenLeaves - 1;
    while (i >= 3 && s.clen_tree[clen_order[i]].code_len == 0) --i;
    s.dynamic_bits += 3 * static_cast<uint32_t>(i + 1) + 5 + 5 + 4;
    return i;
}

void send_tree_header(CompressorState& s, int lcodes, int dcodes, int blcodes) {
    if (lcodes < kFirstLengthSymbol || dcodes < 1 || blcodes < 4) s.error_text = kTooFewCodes;
    if (lcodes > kLiteralLeaves || dcodes > kDistanceLeaves || blcodes > kClenLeaves) s.error_text = kTooManyCodes;
    put_bits(s, static_cast<uint32_t>(lcodes - kFirstLengthSymbol), 5);
    put_bits(s, static_cast<uint32_t>(dcodes - 1), 5);
    put_bits(s, static_cast<uint32_t>(blcodes - 4), 4);
    for (int k = 0; k < blcodes; ++k) put_bits(s, s.clen_tree[clen_order[k]].code_len, 3);
    send_length_runs(s, s.literal_tree, lcodes - 1);
    send_length_runs(s, s.distance_tree, dcodes - 1);
}

void send_block_symbols(CompressorState& s, const TreeNode* ltree, const TreeNode* dtree) {
    uint32_t next_distance = 0;
    uint32_t flags = 0;
    for (uint32_t i = 0; i < s.symbol_count; ++i) {
        if ((i & 7) == 0) flags = s.match_flags[i >> 3];
        const uint32_t lc = s.symbol_buf[i];
        if ((flags & 1) == 0) {
            send_code(s, ltree, static_cast<int>(lc));
        } else {
            const int c = s.maps.length_to_code[lc];
            send_code(s, ltree, kFirstLengthSymbol + c);
            if (const int extra = length_extra_bits[c]; extra != 0) {
                put_bits(s, lc - static_cast<uint32_t>(s.maps.length_base[c]), extra);
            }
            const uint32_t d = s.distance_buf[next_distance++];
            const uint32_t dc = distance_code(s, d);
            if (dc >= kDistanceLeaves) s.error_text = kDistanceCodeOutOfRange;
            send_code(s, dtree, static_cast<int>(dc));
            if (const int extra = distance_extra_bits[dc]; extra != 0) {
                put_bits(s, d - static_cast<uint32_t>(s.maps.distance_base[dc]), extra);
            }
        }
        flags >>= 1;
    }
    send_code(s, ltree, kEndOfBlock);
}

}  // namespace

uint32_t emit_block(CompressorState& s, const uint8_t* bytes, uint32_t stored_len, bool last) {
    s.match_flags[s.flag_count] = s.pending_flags;
    build_code_tree(s, s.literal_desc);
    build_code_tree(s, s.distance_desc);
    const int clen_top = build_clen_tree(s);

    const uint32_t dyn_size = (s.dynamic_bits + kBlockHeaderBits + 7) >> 3;
    const uint32_t fixed_size = (s.fixed_bits + kBlockHeaderBits + 7) >> 3;
    const uint32_t best = fixed_size <= dyn_size ? fixed_size : dyn_size;

    if (stored_len + 4 <= best && bytes != nullptr) {
        put_bits(s, block_header(kStoredBlock, last), kBlockHeaderBits);
        s.compressed_bytes += ((s.compressed_bits + kBlockHeaderBits + 7) >> 3) + stored_len + 4;
        s.compressed_bits = 0;
        put_stored_block(s, bytes, stored_len);
    } else {
        uint32_t t;
        if (fixed_size == best) {
            put_bits(s, block_header(kFixedBlock, last), kBlockHeaderBits);
            send_block_symbols(s, fixed_literal_tree.data(), fixed_distance_tree.data());
            t = s.compressed_bits + s.fixed_bits + kBlockHeaderBits;
        } else {
            put_bits(s, block_header(kDynamicBlock, last), kBlockHeaderBits);
            send_tree_header(s, s.literal_desc.top_symbol + 1, s.distance_desc.top_symbol + 1, clen_top + 1);
            send_block_symbols(s, s.literal_tree, s.distance_tree);
            t = s.compressed_bits + s.dynamic_bits + kBlockHeaderBits;
        }
        s.compressed_bytes += t >> 3;
        s.compressed_bits = t & 7;
    }
    if (s.compressed_bytes * 8 + s.compressed_bits != s.bits_written) s.error_text = kSizeMismatch;
    start_block(s);
    if (last) {
        align_to_byte(s);
        s.compressed_bits += 7;
    }
    return s.compressed_bytes + (s.compressed_bits >> 3);
}

}  // namespace tovik
