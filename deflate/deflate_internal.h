// Inside the compressor: the state record with every buffer of fixed size,
// and the steps of the LZ77 engine, the Huffman coder, the bit writer and the
// block emitter. Only the compressor's own files and the tests include this;
// everyone else uses the Compressor of deflate.h.
#pragma once

#include <cstdint>

#include "deflate/deflate.h"

namespace tovik {

inline constexpr uint32_t kWindowSize = 65536;
inline constexpr uint32_t kHalfWindow = 32768;
inline constexpr uint32_t kMinMatch = 3;
inline constexpr uint32_t kMaxMatch = 258;
inline constexpr uint32_t kMinLookahead = kMaxMatch + kMinMatch + 1;          // 262
inline constexpr uint32_t kMaxDistance = kHalfWindow - kMinLookahead;          // 32506
inline constexpr uint32_t kSlidePosition = kHalfWindow + kMaxDistance;         // 65274
inline constexpr uint32_t kTooFar = 4096;
inline constexpr uint32_t kHashMask = 0x7FFF;
inline constexpr uint32_t kHashShift = 5;

inline constexpr int kLiteralLeaves = 286;
inline constexpr int kDistanceLeaves = 30;
inline constexpr int kClenLeaves = 19;
inline constexpr int kHeapSize = 2 * kLiteralLeaves + 1;  // 573
inline constexpr int kMaxCodeBits = 15;
inline constexpr int kMaxClenBits = 7;
inline constexpr uint32_t kSymbolBufferSize = 32768;
inline constexpr uint32_t kMaxBlockSymbols = kSymbolBufferSize - 1;
inline constexpr uint32_t kFlagBufferSize = kSymbolBufferSize / 8;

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

struct LevelParams {
    uint16_t reduce_length;
    uint16_t lazy_limit;
    uint16_t stop_length;
    uint16_t chain_budget;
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

struct CompressorState {
    void* owner;
    int32_t level;
    ReadCallback read_callback;
    FlushCallback flush_callback;

    // Huffman encoder section.
    TreeNode literal_tree[kHeapSize];
    TreeNode distance_tree[2 * kDistanceLeaves + 1];
    TreeNode fixed_literal_tree[288];
    TreeNode fixed_distance_tree[kDistanceLeaves];
    TreeNode clen_tree[2 * kClenLeaves + 1];
    TreeDescriptor literal_desc;
    TreeDescriptor distance_desc;
    TreeDescriptor clen_desc;
    uint16_t length_counts[kMaxCodeBits + 1];
    int32_t node_heap[kHeapSize];
    int32_t heap_count;
    int32_t sorted_first;
    uint8_t node_depth[kHeapSize];
    uint8_t length_to_code[256];
    uint8_t distance_to_code[512];
    int32_t length_base[29];
    int32_t distance_base[kDistanceLeaves];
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

extern const LevelParams level_table[10];
extern const int32_t length_extra_bits[29];
extern const int32_t distance_extra_bits[kDistanceLeaves];
extern const int32_t clen_extra_bits[kClenLeaves];
extern const uint8_t clen_order[kClenLeaves];

// Fills the descriptors and block counters of a zero-initialised state.
void compressor_construct(CompressorState& state);
// Points the bit writer at the caller's buffer and empties it; run before ct_init.
void reset_bit_writer(CompressorState& state, uint8_t* buffer, uint32_t capacity);

// LZ77 engine.
void lz_init(CompressorState& state, int level);
uint32_t lz_compress(CompressorState& state);
uint32_t hash_insert(CompressorState& state);
uint32_t find_match(CompressorState& state, uint32_t candidate);
void top_up_window(CompressorState& state);

// Huffman codes.
void build_fixed_tables(CompressorState& state);
void build_code_tree(CompressorState& state, TreeDescriptor& desc);
inline uint32_t distance_code(const CompressorState& state, uint32_t d) {
    return d < 256 ? state.distance_to_code[d] : state.distance_to_code[256 + (d >> 7)];
}
uint32_t reverse_bits(uint32_t value, int n);

// Bit writer.
void align_to_byte(CompressorState& state);
void put_stored_block(CompressorState& state, const uint8_t* bytes, uint32_t length);
void flush_output(CompressorState& state);

// Block emission.
void ct_init(CompressorState& state);
void start_block(CompressorState& state);
uint32_t emit_block(CompressorState& state, const uint8_t* bytes, uint32_t stored_len, bool last);
void count_length_runs(CompressorState& state, TreeNode* tree, int max);
void send_length_runs(CompressorState& state, TreeNode* tree, int max);
int build_clen_tree(CompressorState& state);
void send_tree_header(CompressorState& state, int lcodes, int dcodes, int blcodes);
void send_block_symbols(CompressorState& state, const TreeNode* ltree, const TreeNode* dtree);

}  // namespace tovik

#include "deflate/hot_paths.h"
