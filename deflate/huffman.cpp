// Huffman code construction: the fixed codes and code maps, and the
// length-limited dynamic codes built from a block's symbol weights.
#include "deflate/deflate_internal.h"

namespace tovik {

namespace {

// The text of the check that a code's lengths make a complete code, as fault
// reports show it.
constexpr char kIncompleteCode[] =
    "the code lengths of a Huffman code did not make a complete code (check code-lengths)";

// Gives every symbol up to top_symbol that has a length its canonical code,
// reversed for the bit writer, from the lengths in code_len and their counts
// in length_counts. False when the counts do not make a complete code.
constexpr bool assign_codes(const uint16_t* length_counts, TreeNode* tree, int top_symbol) {
    uint16_t next[kMaxCodeBits + 1]{};
    uint16_t c = 0;
    for (int bits = 1; bits <= kMaxCodeBits; ++bits) {
        c = static_cast<uint16_t>((c + length_counts[bits - 1]) << 1);
        next[bits] = c;
    }
    const bool complete = c + length_counts[kMaxCodeBits] - 1 == (1 << kMaxCodeBits) - 1;
    for (int n = 0; n <= top_symbol; ++n) {
        const int len = tree[n].code_len;
        if (len == 0) continue;
        tree[n].code = static_cast<uint16_t>(reverse_bits(next[len]++, len));
    }
    return complete;
}

// The tables that never change, with what the checks of their making found.
struct FixedTables {
    CodeMaps maps;
    std::array<TreeNode, kFixedLiteralLeaves> literal_tree;
    std::array<TreeNode, kDistanceLeaves> distance_tree;
    bool lengths_fill_map;
    bool near_distances_fill_map;
    bool far_distances_fill_map;
    bool literal_code_complete;
};

constexpr FixedTables make_fixed_tables() {
    FixedTables t{};
    int l = 0;
    for (int c = 0; c < kLengthCodes - 1; ++c) {
        t.maps.length_base[c] = l;
        for (int k = 0; k < (1 << length_extra_bits[c]); ++k) t.maps.length_to_code[l++] = static_cast<uint8_t>(c);
    }
    t.lengths_fill_map = l == 256;
    // Length 258 has a code of its own with no extra bits.
    t.maps.length_to_code[255] = kLengthCodes - 1;

    // Distances below 256 map one by one; above, by their bits from the 8th up.
    int d = 0;
    for (int c = 0; c < 16; ++c) {
        t.maps.distance_base[c] = d;
        for (int k = 0; k < (1 << distance_extra_bits[c]); ++k) t.maps.distance_to_code[d++] = static_cast<uint8_t>(c);
    }
    t.near_distances_fill_map = d == 256;
    d >>= 7;
    for (int c = 16; c < kDistanceLeaves; ++c) {
        t.maps.distance_base[c] = d << 7;
        for (int k = 0; k < (1 << (distance_extra_bits[c] - 7)); ++k) {
            t.maps.distance_to_code[256 + d++] = static_cast<uint8_t>(c);
        }
    }
    t.far_distances_fill_map = d == 256;

    uint16_t counts[kMaxCodeBits + 1]{};
    for (int n = 0; n < kFixedLiteralLeaves; ++n) {
        t.literal_tree[n].code_len = static_cast<uint16_t>(fixed_literal_length(n));
        counts[fixed_literal_length(n)]++;
    }
    t.literal_code_complete = assign_codes(counts, t.literal_tree.data(), kFixedLiteralLeaves - 1);

    for (int c = 0; c < kDistanceLeaves; ++c) {
        t.distance_tree[c].code_len = kFixedDistanceLength;
        t.distance_tree[c].code = static_cast<uint16_t>(reverse_bits(static_cast<uint32_t>(c), kFixedDistanceLength));
    }
    return t;
}

constexpr FixedTables kFixedTables = make_fixed_tables();
// The checks of the tables' making, with the texts they carried when the
// tables were made for every entry.
static_assert(kFixedTables.lengths_fill_map, "ct_init: length != 256");
static_assert(kFixedTables.near_distances_fill_map, "ct_init: dist != 256");
static_assert(kFixedTables.far_distances_fill_map, "ct_init: 256+dist != 512");
static_assert(kFixedTables.literal_code_complete, "inconsistent bit counts");

}  // namespace

const CodeMaps code_maps = kFixedTables.maps;
const std::array<TreeNode, kFixedLiteralLeaves> fixed_literal_tree = kFixedTables.literal_tree;
const std::array<TreeNode, kDistanceLeaves> fixed_distance_tree = kFixedTables.distance_tree;

namespace {

// Heap order: lighter first; among equal weights the shallower subtree first;
// a full tie counts as smaller.
inline bool smaller(const CompressorState& s, const TreeNode* tree, int a, int b) {
    return tree[a].weight < tree[b].weight || (tree[a].weight == tree[b].weight && s.node_depth[a] <= s.node_depth[b]);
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
        s.node_depth[node] = static_cast<uint8_t>(
            (s.node_depth[n] >= s.node_depth[m] ? s.node_depth[n] : s.node_depth[m]) + 1);
        tree[n].parent = tree[m].parent = static_cast<uint16_t>(node);
        s.node_heap[1] = node++;
        sift_down(s, tree, 1);
    } while (s.heap_count >= 2);
    s.node_heap[--s.sorted_first] = s.node_heap[1];

    compute_code_lengths(s, desc);
    if (!assign_codes(s.length_counts, tree, max)) s.error_text = kIncompleteCode;
}

}  // namespace tovik
