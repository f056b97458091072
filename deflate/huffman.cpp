// Huffman code construction: the fixed codes and code maps, and the
// length-limited dynamic codes built from a block's symbol weights.
#include "deflate/deflate_internal.h"

namespace tovik {

const int32_t length_extra_bits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int32_t distance_extra_bits[kDistanceLeaves] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,
                                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const int32_t clen_extra_bits[kClenLeaves] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
const uint8_t clen_order[kClenLeaves] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

uint32_t reverse_bits(uint32_t value, int n) {
    uint32_t r = 0;
    do {
        r |= value & 1;
        value >>= 1;
        r <<= 1;
    } while (--n > 0);
    return r >> 1;
}

namespace {

// Canonical codes from the lengths in code_len and the counts in length_counts.
void assign_codes(CompressorState& s, TreeNode* tree, int top_symbol) {
    uint16_t next[kMaxCodeBits + 1];
    uint16_t c = 0;
    for (int bits = 1; bits <= kMaxCodeBits; ++bits) {
        c = static_cast<uint16_t>((c + s.length_counts[bits - 1]) << 1);
        next[bits] = c;
    }
    if (c + s.length_counts[kMaxCodeBits] - 1 != (1 << kMaxCodeBits) - 1) {
        s.error_text = "inconsistent bit counts";
    }
    for (int n = 0; n <= top_symbol; ++n) {
        const int len = tree[n].code_len;
        if (len == 0) continue;
        tree[n].code = static_cast<uint16_t>(reverse_bits(next[len]++, len));
    }
}

// Heap order: lighter first; among equal weights the shallower subtree first;
// a full tie counts as smaller.
inline bool smaller(const CompressorState& s, const TreeNode* tree, int a, int b) {
    return tree[a].weight < tree[b].weight ||
           (tree[a].weight == tree[b].weight && s.node_depth[a] <= s.node_depth[b]);
}

void sift_down(CompressorState& s, const TreeNode* tree, int k) {
    const int v = s.node_heap[k];
    int j = k << 1;
    while (j <= s.heap_count) {
        if (j < s.heap_count && smaller(s, tree, s.node_heap[j + 1], s.node_heap[j])) ++j;
        if (smaller(s, tree, v, s.node_heap[j])) break;
        s.node_heap[k] = s.node_heap[j];
        k = j;
        j <<= 1;
    }
    s.node_heap[k] = v;
}

void compute_code_lengths(CompressorState& s, TreeDescriptor& desc) {
    TreeNode* tree = desc.nodes;
    const TreeNode* fixed = desc.fixed_nodes;
    const int limit = desc.length_limit;
    const int top = desc.top_symbol;

    for (auto& count : s.length_counts) count = 0;
    tree[s.node_heap[s.sorted_first]].code_len = 0;

    int overflow = 0;
    for (int h = s.sorted_first + 1; h < kHeapSize; ++h) {
        const int n = s.node_heap[h];
        int bits = tree[tree[n].parent].code_len + 1;
        if (bits > limit) {
            bits = limit;
            ++overflow;
        }
        tree[n].code_len = static_cast<uint16_t>(bits);
        if (n > top) continue;
        s.length_counts[bits]++;
        const int x = n >= desc.first_extra ? desc.extra_table[n - desc.first_extra] : 0;
        const uint32_t f = tree[n].weight;
        s.dynamic_bits += f * static_cast<uint32_t>(bits + x);
        if (fixed != nullptr) s.fixed_bits += f * static_cast<uint32_t>(fixed[n].code_len + x);
    }
    if (overflow == 0) return;

    // Each repair moves a leaf one level down to take an overflowed leaf as
    // its sibling, until the counts describe a complete code within the limit.
    do {
        int bits = limit - 1;
        while (s.length_counts[bits] == 0) --bits;
        s.length_counts[bits]--;
        s.length_counts[bits + 1] += 2;
        s.length_counts[limit]--;
        overflow -= 2;
    } while (overflow > 0);

    // Hand the repaired lengths out again, longest to the least frequent.
    int h = kHeapSize;
    for (int bits = limit; bits != 0; --bits) {
        int k = s.length_counts[bits];
        while (k != 0) {
            const int m = s.node_heap[--h];
            if (m > top) continue;
            if (tree[m].code_len != bits) {
                s.dynamic_bits += static_cast<uint32_t>(bits - tree[m].code_len) * tree[m].weight;
                tree[m].code_len = static_cast<uint16_t>(bits);
            }
            --k;
        }
    }
}

}  // namespace

void build_fixed_tables(CompressorState& s) {
    int l = 0;
    for (int c = 0; c < 28; ++c) {
        s.length_base[c] = l;
        for (int k = 0; k < (1 << length_extra_bits[c]); ++k) s.length_to_code[l++] = static_cast<uint8_t>(c);
    }
    if (l != 256) s.error_text = "ct_init: length != 256";
    // Length 258 has a code of its own with no extra bits.
    s.length_to_code[255] = 28;

    int d = 0;
    for (int c = 0; c < 16; ++c) {
        s.distance_base[c] = d;
        for (int k = 0; k < (1 << distance_extra_bits[c]); ++k) s.distance_to_code[d++] = static_cast<uint8_t>(c);
    }
    if (d != 256) s.error_text = "ct_init: dist != 256";
    d >>= 7;
    for (int c = 16; c < kDistanceLeaves; ++c) {
        s.distance_base[c] = d << 7;
        for (int k = 0; k < (1 << (distance_extra_bits[c] - 7)); ++k) {
            s.distance_to_code[256 + d++] = static_cast<uint8_t>(c);
        }
    }
    if (d != 256) s.error_text = "ct_init: 256+dist != 512";

    for (auto& count : s.length_counts) count = 0;
    auto set_fixed = [&](int from, int to, int len) {
        for (int n = from; n <= to; ++n) {
            s.fixed_literal_tree[n].code_len = static_cast<uint16_t>(len);
            s.length_counts[len]++;
        }
    };
    set_fixed(0, 143, 8);
    set_fixed(144, 255, 9);
    set_fixed(256, 279, 7);
    set_fixed(280, 287, 8);
    assign_codes(s, s.fixed_literal_tree, 287);

    for (int c = 0; c < kDistanceLeaves; ++c) {
        s.fixed_distance_tree[c].code_len = 5;
        s.fixed_distance_tree[c].code = static_cast<uint16_t>(reverse_bits(static_cast<uint32_t>(c), 5));
    }
}

void build_code_tree(CompressorState& s, TreeDescriptor& desc) {
    TreeNode* tree = desc.nodes;
    const TreeNode* fixed = desc.fixed_nodes;
    const int leaves = desc.leaf_count;

    s.heap_count = 0;
    s.sorted_first = kHeapSize;
    int max = -1;
    for (int n = 0; n < leaves; ++n) {
        if (tree[n].weight != 0) {
            s.node_heap[++s.heap_count] = max = n;
            s.node_depth[n] = 0;
        } else {
            tree[n].code_len = 0;
        }
    }

    // Every code needs two symbols; a dummy leaf gets weight 1 and its cost is
    // taken back here, since it never occurs in the block.
    while (s.heap_count < 2) {
        const int leaf = max < 2 ? ++max : 0;
        s.node_heap[++s.heap_count] = leaf;
        tree[leaf].weight = 1;
        s.node_depth[leaf] = 0;
        s.dynamic_bits--;
        if (fixed != nullptr) s.fixed_bits -= fixed[leaf].code_len;
    }
    desc.top_symbol = max;

    for (int k = s.heap_count / 2; k >= 1; --k) sift_down(s, tree, k);

    int node = leaves;
    do {
        const int n = s.node_heap[1];
        s.node_heap[1] = s.node_heap[s.heap_count--];
        sift_down(s, tree, 1);
        const int m = s.node_heap[1];
        s.node_heap[--s.sorted_first] = n;
        s.node_heap[--s.sorted_first] = m;
        tree[node].weight = static_cast<uint16_t>(tree[n].weight + tree[m].weight);
        s.node_depth[node] =
            static_cast<uint8_t>((s.node_depth[n] >= s.node_depth[m] ? s.node_depth[n] : s.node_depth[m]) + 1);
        tree[n].parent = tree[m].parent = static_cast<uint16_t>(node);
        s.node_heap[1] = node++;
        sift_down(s, tree, 1);
    } while (s.heap_count >= 2);
    s.node_heap[--s.sorted_first] = s.node_heap[1];

    compute_code_lengths(s, desc);
    assign_codes(s, tree, max);
}

}  // namespace tovik
