#include <gtest/gtest.h>

#include <numeric>

#include "deflate/deflate_internal.h"
#include "tests/support/deflate_harness.h"

namespace tovik {
namespace {

// The code as deflate sends it, first bit first.
std::string code_bits(const TreeNode& node) {
    std::string bits;
    for (int i = 0; i < node.code_len; ++i) bits += ((node.code >> i) & 1) != 0 ? '1' : '0';
    return bits;
}

class HuffmanTest : public ::testing::Test {
protected:
    void SetUp() override {
        state = test::make_state();
        code_trees_init(*state);
    }
    std::unique_ptr<CompressorState> state;
};

TEST_F(HuffmanTest, FixedLiteralCodes) {
    const struct {
        int symbol;
        const char* bits;
    } cases[] = {{0, "00110000"},  {143, "10111111"}, {144, "110010000"}, {255, "111111111"},
                 {256, "0000000"}, {279, "0010111"},  {280, "11000000"},  {287, "11000111"}};
    for (const auto& c : cases) EXPECT_EQ(code_bits(fixed_literal_tree[c.symbol]), c.bits) << c.symbol;
    EXPECT_EQ(fixed_literal_tree[0].code, 0x0C);
    EXPECT_EQ(fixed_distance_tree[1].code, 0x10);
    EXPECT_EQ(code_bits(fixed_distance_tree[1]), "00001");
    EXPECT_EQ(state->error_text, nullptr);
}

TEST_F(HuffmanTest, LengthMap) {
    const struct {
        int length, code, extra_bits, extra_value;
    } cases[] = {{3, 0, 0, 0}, {10, 7, 0, 0}, {11, 8, 1, 0}, {257, 27, 5, 30}, {258, 28, 0, 0}};
    for (const auto& c : cases) {
        const int lc = c.length - 3;
        const int code = state->maps.length_to_code[lc];
        EXPECT_EQ(code, c.code) << c.length;
        EXPECT_EQ(length_extra_bits[code], c.extra_bits) << c.length;
        if (c.extra_bits != 0) {
            EXPECT_EQ(lc - state->maps.length_base[code], c.extra_value) << c.length;
        }
    }
    const int bases[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                           24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
    for (int c = 0; c < 28; ++c) EXPECT_EQ(state->maps.length_base[c], bases[c]) << c;
}

TEST_F(HuffmanTest, DistanceMap) {
    const struct {
        uint32_t distance, code, extra_bits, extra_value;
    } cases[] = {{1, 0, 0, 0},      {4, 3, 0, 0},    {5, 4, 1, 0},         {257, 16, 7, 0},
                 {384, 16, 7, 127}, {385, 17, 7, 0}, {32768, 29, 13, 8191}};
    for (const auto& c : cases) {
        const uint32_t d = c.distance - 1;
        const uint32_t code = distance_code(*state, d);
        EXPECT_EQ(code, c.code) << c.distance;
        EXPECT_EQ(static_cast<uint32_t>(distance_extra_bits[code]), c.extra_bits) << c.distance;
        EXPECT_EQ(d - static_cast<uint32_t>(state->maps.distance_base[code]), c.extra_value) << c.distance;
    }
    const int bases[30] = {0,   1,   2,   3,   4,   6,    8,    12,   16,   24,   32,   48,   64,    96,    128,
                           192, 256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096, 6144, 8192, 12288, 16384, 24576};
    for (int c = 0; c < 30; ++c) EXPECT_EQ(state->maps.distance_base[c], bases[c]) << c;
}

TEST(ReverseBits, ReversesTheLowBits) {
    EXPECT_EQ(reverse_bits(0b110, 3), 0b011u);
    EXPECT_EQ(reverse_bits(0b1, 1), 0b1u);
    EXPECT_EQ(reverse_bits(0b10111111, 8), 0b11111101u);
    EXPECT_EQ(reverse_bits(0x4001, 15), 0x4001u);
    EXPECT_EQ(reverse_bits(0x0001, 15), 0x4000u);
}

// Builds the literal tree from weights on symbols 0..n-1.
std::vector<int> build_lengths(CompressorState& s, const std::vector<uint16_t>& weights, TreeDescriptor& desc) {
    for (int n = 0; n < desc.leaf_count; ++n) desc.nodes[n].weight = 0;
    for (std::size_t n = 0; n < weights.size(); ++n) desc.nodes[n].weight = weights[n];
    s.dynamic_bits = 0;
    s.fixed_bits = 0;
    build_code_tree(s, desc);
    std::vector<int> lengths;
    for (std::size_t n = 0; n < weights.size(); ++n) lengths.push_back(desc.nodes[n].code_len);
    return lengths;
}

TEST_F(HuffmanTest, FibonacciWeightsAreRepairedToTheLimit) {
    for (int count = 17; count <= 21; ++count) {
        std::vector<uint16_t> weights = {1, 1};
        while (static_cast<int>(weights.size()) < count)
            weights.push_back(weights[weights.size() - 1] + weights[weights.size() - 2]);
        state->error_text = nullptr;
        const auto lengths = build_lengths(*state, weights, state->literal_desc);
        uint32_t cost = 0;
        double kraft = 0;
        for (int n = 0; n < count; ++n) {
            EXPECT_LE(lengths[n], 15);
            EXPECT_GE(lengths[n], 1);
            cost += weights[n] * static_cast<uint32_t>(lengths[n]);
            kraft += 1.0 / (1 << lengths[n]);
        }
        EXPECT_EQ(kraft, 1.0) << count;
        EXPECT_EQ(state->dynamic_bits, cost) << count;
        EXPECT_EQ(state->error_text, nullptr) << count;
        if (count == 17) {
            EXPECT_EQ(lengths, (std::vector<int>{15, 15, 15, 15, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
        }
    }
}

TEST_F(HuffmanTest, CodeLengthCodeIsLimitedToSevenBits) {
    std::vector<uint16_t> weights = {1, 1};
    while (weights.size() < 12) weights.push_back(weights[weights.size() - 1] + weights[weights.size() - 2]);
    const auto lengths = build_lengths(*state, weights, state->clen_desc);
    double kraft = 0;
    for (int len : lengths) {
        EXPECT_LE(len, 7);
        kraft += 1.0 / (1 << len);
    }
    EXPECT_EQ(kraft, 1.0);
    EXPECT_EQ(state->error_text, nullptr);
}

TEST_F(HuffmanTest, EqualWeights) {
    const auto five = build_lengths(*state, {7, 7, 7, 7, 7}, state->literal_desc);
    EXPECT_EQ(five, (std::vector<int>{3, 2, 2, 2, 3}));
    const char* codes[] = {"110", "00", "01", "10", "111"};
    for (int n = 0; n < 5; ++n) EXPECT_EQ(code_bits(state->literal_tree[n]), codes[n]) << n;
    EXPECT_EQ(build_lengths(*state, std::vector<uint16_t>(8, 3), state->literal_desc), std::vector<int>(8, 3));
    EXPECT_EQ(build_lengths(*state, std::vector<uint16_t>(16, 3), state->literal_desc), std::vector<int>(16, 4));
}

TEST_F(HuffmanTest, DummyLeaves) {
    // No symbol at all: leaves 0 and 1, one bit each, totals unchanged.
    build_lengths(*state, {}, state->distance_desc);
    EXPECT_EQ(state->distance_desc.top_symbol, 1);
    EXPECT_EQ(state->distance_tree[0].code_len, 1);
    EXPECT_EQ(state->distance_tree[1].code_len, 1);
    EXPECT_EQ(state->dynamic_bits, 0u);
    EXPECT_EQ(state->fixed_bits, 0u);

    // One symbol s: s + 1 joins it when s < 2, otherwise 0.
    const struct { int symbol, partner; } cases[] = {{0, 1}, {1, 2}, {2, 0}, {20, 0}};
    for (const auto& c : cases) {
        std::vector<uint16_t> weights(static_cast<std::size_t>(c.symbol) + 1, 0);
        weights[static_cast<std::size_t>(c.symbol)] = 5;
        build_lengths(*state, weights, state->distance_desc);
        EXPECT_EQ(state->distance_tree[c.symbol].code_len, 1) << c.symbol;
        EXPECT_EQ(state->distance_tree[c.partner].code_len, 1) << c.symbol;
    }
}

TEST_F(HuffmanTest, EndOfBlockAloneCostsOneBitDynamicAndSevenFixed) {
    start_block(*state);
    build_code_tree(*state, state->literal_desc);
    build_code_tree(*state, state->distance_desc);
    EXPECT_EQ(state->literal_tree[0].code_len, 1);
    EXPECT_EQ(state->literal_tree[256].code_len, 1);
    EXPECT_EQ(state->dynamic_bits, 1u);
    EXPECT_EQ(state->fixed_bits, 7u);
}

}  // namespace
}  // namespace tovik
