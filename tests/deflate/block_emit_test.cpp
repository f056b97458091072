/*
 * Checks how symbols collected for a block are turned into Deflate output. Literals and matches go
 * in through code_trees_tally, whose result says when the block should end; emit_block then picks
 * stored, fixed or dynamic codes and writes the block. Small blocks are compared byte for byte,
 * larger ones traced or inflated again. The last tests look at one step of the dynamic header, the
 * shortening of runs of equal code lengths.
 */
#include <gtest/gtest.h>

#include "deflate/deflate_internal.h"
#include "tests/support/deflate_harness.h"

namespace tovik {
namespace {

void collect(void* owner, const uint8_t* bytes, uint32_t* count) {
    auto& out = *static_cast<std::vector<uint8_t>*>(owner);
    out.insert(out.end(), bytes, bytes + *count);
    *count = 0;
}

class BlockTest : public ::testing::Test {
protected:
    // The tallies need code_trees_init first, and the output needs the owner, the callback and a
    // buffer, so all of it is in place before a test begins.
    void SetUp() override {
        state = test::make_state();
        state->owner = &out;
        state->flush_callback = collect;
        state->level = 8;
        reset_bit_writer(*state, buffer.data(), 16384);
        code_trees_init(*state);
    }
    std::unique_ptr<CompressorState> state;
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(16384);
};

TEST_F(BlockTest, EmptyFinalBlock) {
    EXPECT_EQ(emit_block(*state, state->lz_window, 0, true), 2u);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x03, 0x00}));
    EXPECT_EQ(state->error_text, nullptr);
}

TEST_F(BlockTest, ThreeLiteralsUseTheFixedCodes) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    for (uint8_t b : abc) code_trees_tally(*state, 0, b);
    // Three header bits, three literals of 8 bits and 7 bits of end code make 34 bits, hence 5
    // bytes.
    EXPECT_EQ(emit_block(*state, abc, 3, true), 5u);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x4B, 0x4C, 0x4A, 0x06, 0x00}));
}

TEST_F(BlockTest, AllByteValuesOnceAreStored) {
    std::vector<uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
    for (uint8_t b : bytes) code_trees_tally(*state, 0, b);
    // Equal frequencies leave nothing to gain, so the bytes are stored: one byte for the padded
    // header, four for the length and its complement, and 256 of data.
    EXPECT_EQ(emit_block(*state, bytes.data(), 256, true), 261u);
    std::vector<uint8_t> expected = {0x01, 0x00, 0x01, 0xFF, 0xFE};
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(out, expected);
}

TEST_F(BlockTest, WithoutItsBytesTheBlockTakesTheFixedCodes) {
    std::vector<uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
    for (uint8_t b : bytes) code_trees_tally(*state, 0, b);
    // A null pointer rules out storing. With fixed codes, 144 literals take 8 bits and 112 take 9;
    // with 3 header bits and 7 of end code that is 2170 bits, or 272 bytes.
    EXPECT_EQ(emit_block(*state, nullptr, 256, true), 272u);
    const auto blocks = test::trace_stream(out);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].type, 1);
    EXPECT_EQ(test::inflate_raw(out), bytes);
}

// At 4096 symbols a block may end early if it compresses well and fewer than half its symbols are
// matches. 2047 matches are just under that half, 2048 are not.
TEST_F(BlockTest, EarlyEndAtFourThousandSymbols) {
    for (const uint32_t matches : {2047u, 2048u}) {
        start_block(*state);
        // The input covered by 2047 matches of 258 bytes and 2049 literals: 528126 + 2049. It is
        // kept for both rounds, so just the number of matches decides.
        state->cursor = 530175;
        state->block_mark = 0;
        bool ended = false;
        for (uint32_t i = 0; i < 4096; ++i) {
            const bool is_match = i < matches;
            // A distance of 0 marks a literal. For a match, the second value is the length less 3,
            // so 255 stands for 258 bytes.
            ended = code_trees_tally(*state, is_match ? 1 : 0, is_match ? 255 : 'x');
            if (i < 4095) {
                ASSERT_FALSE(ended) << i;
            }
        }
        EXPECT_EQ(ended, matches == 2047) << matches;
    }
}

TEST_F(BlockTest, BlockEndsAtThirtyTwoThousandSevenHundredSixtySevenSymbols) {
    state->block_mark = 0;
    for (uint32_t i = 1; i <= 32767; ++i) {
        state->cursor = i;  // literals: the block covers one byte per symbol
        const bool ended = code_trees_tally(*state, 0, static_cast<uint8_t>(i * 7));
        // The block must end at exactly this count. At 4096 symbols it goes on, since literals
        // covering one byte apiece show no gain that would justify the early end.
        ASSERT_EQ(ended, i == 32767) << i;
    }
}

TEST_F(BlockTest, BlockWithoutMatchesSendsTwoDummyDistanceCodes) {
    // Enough varied literals that dynamic codes win.
    std::vector<uint8_t> bytes;
    // Four letters of uneven frequency need far fewer than the 8 bits of a fixed code, which pays
    // for the dynamic header. The index stays below 11 and so never reaches the string's
    // terminating zero.
    for (int i = 0; i < 2000; ++i) bytes.push_back(static_cast<uint8_t>("aaaaabbbccd"[i % 11]));
    for (uint8_t b : bytes) code_trees_tally(*state, 0, b);
    emit_block(*state, nullptr, static_cast<uint32_t>(bytes.size()), true);
    const auto blocks = test::trace_stream(out);
    ASSERT_EQ(blocks[0].type, 2);
    // No distance was used, yet two codes of one bit are described, so that the distance tree is
    // complete.
    EXPECT_EQ(blocks[0].distance_lengths, (std::vector<uint8_t>{1, 1}));
    EXPECT_EQ(test::inflate_raw(out), bytes);
}

// Writes the code-length symbols of `lengths` with 5-bit codes equal to the
// symbols, and reads back the symbols and repeat values.
std::vector<std::string> runs_of(const std::vector<uint16_t>& lengths) {
    auto state = test::make_state();
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(16384);
    state->owner = &out;
    state->flush_callback = collect;
    reset_bit_writer(*state, buffer.data(), 16384);
    for (int s = 0; s < 19; ++s) {
        state->clen_tree[s].code_len = 5;
        state->clen_tree[s].code = static_cast<uint16_t>(s);
    }
    for (std::size_t n = 0; n < lengths.size(); ++n) state->literal_tree[n].code_len = lengths[n];
    // The index of the last length, not the number of lengths.
    const int max = static_cast<int>(lengths.size()) - 1;
    // count_length_runs leaves the end marker; the weights it adds are not used here.
    count_length_runs(*state, state->literal_tree, max);
    // Set again after the count, so that whatever it did to these entries, a symbol is still sent
    // as its own number.
    for (int s = 0; s < 19; ++s) {
        state->clen_tree[s].code_len = 5;
        state->clen_tree[s].code = static_cast<uint16_t>(s);
    }
    send_length_runs(*state, state->literal_tree, max);
    // Read before the alignment, because the padding bits could otherwise be taken for another
    // symbol.
    const uint32_t sent_bits = state->bits_written;
    align_to_byte(*state);
    std::vector<std::string> symbols;
    std::size_t bit = 0;
    auto read = [&](int n) {
        uint32_t v = 0;
        // Gathers bits lowest first, the order in which they were put; the position moves on with
        // each bit and carries over between calls.
        for (int i = 0; i < n; ++i, ++bit) v |= ((out[bit / 8] >> (bit % 8)) & 1u) << i;
        return v;
    };
    while (bit < sent_bits) {
        const uint32_t s = read(5);
        // The number in parentheses is the raw extra value, not the run: 16 repeats the previous
        // length 3 more times than it says, 17 adds 3 zeros and 18 adds 11.
        if (s == 16) symbols.push_back("16(" + std::to_string(read(2)) + ")");
        else if (s == 17) symbols.push_back("17(" + std::to_string(read(3)) + ")");
        else if (s == 18) symbols.push_back("18(" + std::to_string(read(7)) + ")");
        else symbols.push_back(std::to_string(s));
    }
    return symbols;
}

// Spells out runs as pairs of value and count: {8, 3}, {5, 1} becomes 8, 8, 8, 5.
std::vector<uint16_t> repeat(std::initializer_list<std::pair<uint16_t, int>> parts) {
    std::vector<uint16_t> v;
    for (auto [value, count] : parts) v.insert(v.end(), static_cast<std::size_t>(count), value);
    return v;
}

// A nonzero run first sends its length once, then repeats of 3 to 6: eight 8s are 1 + 6 + 1, and
// three 8s are too few for any repeat. Zeros need no such start: 10 still fit symbol 17, 11 take
// 18, and 139 exceed its limit of 138 by one.
TEST(CodeLengthRuns, Examples) {
    const struct {
        std::vector<uint16_t> lengths;
        std::vector<std::string> symbols;
    } cases[] = {
        {repeat({{8, 8}, {5, 1}}), {"8", "16(3)", "8", "5"}},
        {repeat({{8, 14}}), {"8", "16(3)", "16(3)", "8"}},
        {repeat({{8, 3}, {5, 1}}), {"8", "8", "8", "5"}},
        {repeat({{8, 4}, {5, 1}}), {"8", "16(0)", "5"}},
        {repeat({{0, 138}}), {"18(127)"}},
        {repeat({{0, 139}}), {"18(127)", "0"}},
        {repeat({{0, 3}, {5, 1}}), {"17(0)", "5"}},
        {repeat({{0, 2}, {5, 1}}), {"0", "0", "5"}},
        {repeat({{0, 11}, {5, 1}}), {"18(0)", "5"}},
        {repeat({{0, 10}, {5, 1}}), {"17(7)", "5"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runs_of(c.lengths), c.symbols) << c.lengths.size();
    }
}

}  // namespace
}  // namespace tovik
