// Inside the compressor: its own limits and tuning, the state record with
// every buffer of fixed size, the tables that never change, and the steps of
// the LZ77 engine, the Huffman coder, the bit writer and the block emitter
// that one file calls in another. Only the compressor's own files and the
// tests include this; everyone else uses the Compressor of deflate.h. The
// format's own facts are in deflate_format.h.
#pragma once

#include <array>
#include <cstdint>

#include "deflate/deflate.h"
#include "deflate/deflate_format.h"

namespace tovik {

// The sliding window: input is read into its upper half while matches reach
// back into the lower one, and it slides down by half when the cursor nears
// its end.
inline constexpr uint32_t kWindowSize = 65536;
inline constexpr uint32_t kHalfWindow = 32768;
// What must lie ahead of the cursor for a match search: the longest match and
// the three bytes that the next hash needs.
inline constexpr uint32_t kMinLookahead = kMaxMatch + kMinMatch + 1;  // 262
// The farthest a match reaches back: the format allows 32768, but the
// window keeps only this much behind a cursor that has kMinLookahead ahead.
inline constexpr uint32_t kMaxDistance = kHalfWindow - kMinLookahead;   // 32506
inline constexpr uint32_t kSlidePosition = kHalfWindow + kMaxDistance;  // 65274
// A three-byte match farther back than this is not taken: its distance's
// extra bits make it cost about as much as the three literals it replaces.
inline constexpr uint32_t kTooFar = 4096;
// The hash of three bytes: five bits per byte, fifteen bits in all.
inline constexpr uint32_t kHashMask = 0x7FFF;
inline constexpr uint32_t kHashShift = 5;

// The symbols of one block wait in buffers of this size; a block ends at the
// last place that they hold.
inline constexpr uint32_t kSymbolBufferSize = 32768;
inline constexpr uint32_t kMaxBlockSymbols = kSymbolBufferSize - 1;
inline constexpr uint32_t kFlagBufferSize = kSymbolBufferSize / 8;
// The nodes of the largest code tree: its leaves and the inner nodes above them.
inline constexpr int kHeapSize = 2 * kLiteralLeaves + 1;  // 573

// One node of a code tree. Each slot has two lives: while the tree is built
// it holds weight and parent, afterwards the reversed code and its length.
struct TreeNode {
    union {
        uint16_t weight;
        uint16_t code;
    };
    union {
        uint16_t parent;
        uint16_t code_len;
    };
};

struct TreeDescriptor {
    TreeNode* nodes;
    const TreeNode* fixed_nodes;
    const int32_t* extra_table;
    int32_t first_extra;
    int32_t leaf_count;
    int32_t length_limit;
    int32_t top_symbol;
};

// How many positions down its hash chain each position's link reaches. Four
// measured fastest on the benchmark corpus: with two the walk still waits on
// the table often, and eight makes the table (1 MiB) as large as the cache
// that holds it.
inline constexpr uint32_t kChainReach = 4;

// One position's place on its hash chain: the next kChainReach positions on
// it, nearest first (0 ends the chain; what follows a 0 means nothing). So
// the chain walk waits for one load every kChainReach steps instead of every
// step.
struct ChainLink {
    uint16_t ahead[kChainReach];
};

// The code of every match length (less 3) and distance (less 1, by
// distance_code), and the first value of each code.
struct CodeMaps {
    uint8_t length_to_code[256];
    uint8_t distance_to_code[512];
    int32_t length_base[kLengthCodes];
    int32_t distance_base[kDistanceLeaves];
};

struct CompressorState {
    void* owner;
    int32_t level;
    ReadCallback read_callback;
    FlushCallback flush_callback;

    // Huffman encoder section.
    TreeNode literal_tree[kHeapSize];
    TreeNode distance_tree[2 * kDistanceLeaves + 1];
    TreeNode clen_tree[2 * kClenLeaves + 1];
    TreeDescriptor literal_desc;
    TreeDescriptor distance_desc;
    TreeDescriptor clen_desc;
    uint16_t length_counts[kMaxCodeBits + 1];
    int32_t node_heap[kHeapSize];
    int32_t heap_count;
    int32_t sorted_first;
    uint8_t node_depth[kHeapSize];
    // The per-symbol steps read the code maps from this copy of code_maps,
    // made once when the compressor is made, at an offset from the state's
    // address like everything else they touch: the engine was measured at
    // its former speed so, not with them read from code_maps itself.
    CodeMaps maps;
    uint8_t symbol_buf[kSymbolBufferSize];
    uint16_t distance_buf[kSymbolBufferSize];
    uint8_t match_flags[kFlagBufferSize];
    uint32_t symbol_count;
    uint32_t distance_count;
    uint32_t flag_count;
    uint8_t pending_flags;
    uint8_t next_flag_bit;
    uint32_t dynamic_bits;
    uint32_t fixed_bits;
    uint32_t compressed_bytes;
    uint32_t compressed_bits;

    // Bit writer section.
    uint32_t bit_buffer;
    int32_t bit_count;
    uint8_t* out_buffer;
    uint32_t out_count;
    uint32_t out_capacity;
    uint32_t bits_written;

    // LZ77 section.
    uint8_t lz_window[kWindowSize];
    // Window positions (below 65536, 0 meaning none): 16 bits each keep the
    // chains small in the cache and halve the work of every slide.
    // Indexed by the window position itself, so that no mask stands between
    // one link's load and the next one's address in the chain walk.
    ChainLink chain_links[kWindowSize];
    uint16_t chain_heads[kHashMask + 1];
    int32_t block_mark;
    uint32_t rolling_hash;
    uint32_t pending_length;
    uint32_t cursor;
    uint32_t match_pos;
    uint32_t input_done;
    uint32_t bytes_ahead;
    uint32_t chain_budget;
    uint32_t lazy_limit;
    uint32_t reduce_length;
    uint32_t stop_length;
    const char* error_text;
};

// The tables that never change, made when the program is compiled
// (huffman.cpp): the code maps and the fixed codes.
extern const CodeMaps code_maps;
extern const std::array<TreeNode, kFixedLiteralLeaves> fixed_literal_tree;
extern const std::array<TreeNode, kDistanceLeaves> fixed_distance_tree;

inline uint32_t distance_code(const CompressorState& s, uint32_t d) {
    return d < 256 ? s.maps.distance_to_code[d] : s.maps.distance_to_code[256 + (d >> 7)];
}

// The `n` low bits of `value` in reverse order: codes are defined first bit
// highest, and the bit writer sends the lowest bit first.
constexpr uint32_t reverse_bits(uint32_t value, int n) {
    uint32_t r = 0;
    do {
        r |= value & 1;
        value >>= 1;
        r <<= 1;
    } while (--n > 0);
    return r >> 1;
}

// Fills the descriptors and block counters of a zero-initialised state.
void compressor_construct(CompressorState& state);
// Points the bit writer at the caller's buffer and empties it; run before
// code_trees_init.
void reset_bit_writer(CompressorState& state, uint8_t* buffer, uint32_t capacity);

// LZ77 engine.
void lz_init(CompressorState& state, int level);
uint32_t lz_compress(CompressorState& state);

// Huffman codes.
void build_code_tree(CompressorState& state, TreeDescriptor& desc);

// Bit writer.
void align_to_byte(CompressorState& state);
void put_stored_block(CompressorState& state, const uint8_t* bytes, uint32_t length);
void flush_output(CompressorState& state);

// Block emission: the code trees of the block being gathered (their symbol
// weights) and the blocks written from them.
void code_trees_init(CompressorState& state);
void start_block(CompressorState& state);
uint32_t emit_block(CompressorState& state, const uint8_t* bytes, uint32_t stored_len, bool last);
void count_length_runs(CompressorState& state, TreeNode* tree, int max);
void send_length_runs(CompressorState& state, TreeNode* tree, int max);

}  // namespace tovik

#include "deflate/hot_paths.h"
