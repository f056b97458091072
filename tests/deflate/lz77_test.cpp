#include <gtest/gtest.h>

#include "tests/support/deflate_harness.h"

namespace tovik {
namespace {

using test::Symbol;

std::vector<Symbol> symbols_of(const std::vector<uint8_t>& input, uint32_t chunk = 65536) {
    const auto result = test::compress(input, chunk);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(test::inflate_raw(result.stream), input);
    std::vector<Symbol> all;
    for (const auto& block : test::trace_stream(result.stream))
        all.insert(all.end(), block.symbols.begin(), block.symbols.end());
    return all;
}

bool has_match(const std::vector<Symbol>& symbols, uint32_t length, uint32_t distance) {
    return std::find(symbols.begin(), symbols.end(), Symbol{length, distance, 0}) != symbols.end();
}

TEST(Lz77, EmptyInputIsOneEmptyFixedBlock) {
    const auto result = test::compress({});
    EXPECT_EQ(result.stream, (std::vector<uint8_t>{0x03, 0x00}));
    EXPECT_EQ(result.reported_size, 2u);
}

TEST(Lz77, OneAndTwoBytesAreLiterals) {
    EXPECT_EQ(symbols_of({'q'}), (std::vector<Symbol>{{0, 0, 'q'}}));
    EXPECT_EQ(symbols_of({'q', 'q'}), (std::vector<Symbol>{{0, 0, 'q'}, {0, 0, 'q'}}));
}

TEST(Lz77, PositionZeroIsNeverAMatchSource) {
    EXPECT_EQ(symbols_of(test::bytes_of("abcabcabc")),
              (std::vector<Symbol>{{0, 0, 'a'}, {0, 0, 'b'}, {0, 0, 'c'}, {0, 0, 'a'}, {5, 3, 0}}));
}

// '#', then XYZ, filler without X, Y or Z, XYZ again at `distance`, then '!'.
std::vector<uint8_t> far_triple(uint32_t distance) {
    std::vector<uint8_t> input = {'#', 'X', 'Y', 'Z'};
    const auto noise = test::random_bytes(distance - 3, 77);
    for (uint8_t b : noise) input.push_back(static_cast<uint8_t>(128 + b % 100));
    input.insert(input.end(), {'X', 'Y', 'Z', '!'});
    return input;
}

TEST(Lz77, ThreeByteMatchesFartherThan4096AreNotUsed) {
    EXPECT_TRUE(has_match(symbols_of(far_triple(4096)), 3, 4096));
    const auto far = symbols_of(far_triple(4097));
    EXPECT_FALSE(has_match(far, 3, 4097));
    EXPECT_EQ(far.back(), (Symbol{0, 0, '!'}));
}

TEST(Lz77, NoMatchRunsPastTheEndOfTheInput) {
    std::vector<uint8_t> input = test::bytes_of("0123456789");
    for (int i = 0; i < 5; ++i) input.insert(input.end(), input.begin(), input.begin() + 10);
    const auto symbols = symbols_of(input);
    uint32_t covered = 0;
    for (const auto& s : symbols) covered += s.length == 0 ? 1 : s.length;
    EXPECT_EQ(covered, input.size());
}

// Input that puts a long sequence at 32768 and again at 65274, where with full
// reads the match 32506 bytes back is found; reading one byte at a time slides
// the window at exactly 65274, where that candidate becomes "none".
std::vector<uint8_t> slide_case() {
    auto input = test::random_bytes(70'000, 4242);
    const auto sequence = test::random_bytes(64, 99);
    std::copy(sequence.begin(), sequence.end(), input.begin() + 32768);
    std::copy(sequence.begin(), sequence.end(), input.begin() + 65274);
    // The candidate at 32768 is examined only as the head of its chain: no
    // later position may share its hash.
    auto hash = [&input](std::size_t p) { return ((input[p] << 10) ^ (input[p + 1] << 5) ^ input[p + 2]) & 0x7FFF; };
    const auto target = hash(32768);
    auto in_sequence = [](std::size_t i) { return (i >= 32768 && i < 32768 + 64) || i >= 65274; };
    for (std::size_t p = 32769; p < 65274; ++p) {
        for (std::size_t i = p; hash(p) == target && i < p + 3; ++i) {
            if (!in_sequence(i)) input[i] ^= 1;
        }
    }
    return input;
}

TEST(Lz77, SlideAtExactly65274ChangesTheStreamButNotTheData) {
    const auto input = slide_case();
    const auto full = symbols_of(input, 65536);
    const auto bytewise = symbols_of(input, 1);
    EXPECT_TRUE(has_match(full, 64, 32506));
    EXPECT_FALSE(has_match(bytewise, 64, 32506));
    EXPECT_NE(test::compress(input, 65536).stream, test::compress(input, 1).stream);
}

int32_t no_input(void*, uint8_t*, uint32_t) { return 0; }

TEST(Lz77, OnlyLevelsOneToEightAreAccepted) {
    const struct {
        int level;
        bool error;
    } cases[] = {{1, false}, {2, false}, {3, false}, {7, false}, {8, false}, {0, true}, {9, true}, {-1, true}};
    for (const auto& c : cases) {
        auto state = test::make_state();
        state->read_callback = no_input;
        lz_init(*state, c.level);
        EXPECT_EQ(state->error_text != nullptr, c.error) << c.level;
        EXPECT_EQ(state->input_done, 1u);
    }
}

}  // namespace
}  // namespace tovik
