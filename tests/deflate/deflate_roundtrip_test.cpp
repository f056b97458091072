#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/support/deflate_harness.h"

namespace tovik {
namespace {

std::vector<uint8_t> text_input(std::size_t size, uint32_t seed) {
    static const char* words[] = {"backup ",   "archive ", "the ",    "folder ",  "of ",   "files\n",
                                  "deflate ",  "zip ",     "window ", "Huffman ", "code ", "length ",
                                  "distance ", "block ",   "a ",      "stored "};
    auto noise = test::random_bytes(size, seed);
    std::vector<uint8_t> out;
    std::size_t i = 0;
    while (out.size() < size) {
        const std::string w = words[noise[i++ % noise.size()] % 16];
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(size);
    return out;
}

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<Input> inputs() {
    std::vector<Input> list;
    list.push_back({"empty", {}});
    list.push_back({"one byte", {0x41}});
    list.push_back({"two bytes", {0x41, 0x41}});
    list.push_back({"short text", test::bytes_of("abcabcabc hello hello hello world")});
    list.push_back({"text 100k", text_input(100'000, 1)});
    list.push_back({"random 100k", test::random_bytes(100'000, 2)});
    list.push_back({"zeros 1M", std::vector<uint8_t>(1 << 20, 0)});
    list.push_back({"exactly 64k", text_input(65536, 3)});
    list.push_back({"64k plus one", text_input(65537, 4)});
    auto mixed = text_input(3 << 20, 5);
    const auto noise = test::random_bytes(1 << 20, 6);
    std::copy(noise.begin(), noise.end(), mixed.begin() + (1 << 20));
    list.push_back({"mixed 3M", std::move(mixed)});
    std::vector<uint8_t> runs;
    for (int i = 0; i < 400; ++i) runs.insert(runs.end(), 1000 + i * 7, static_cast<uint8_t>(i));
    list.push_back({"long runs", std::move(runs)});
    // Two letters make chains thousands of steps long: the step limits decide.
    auto two_letters = test::random_bytes(100'000, 11);
    for (auto& b : two_letters) b = static_cast<uint8_t>('a' + (b & 1));
    list.push_back({"two letters 100k", std::move(two_letters)});
    return list;
}

TEST(DeflateRoundTrip, ZlibInflatesEveryInputBackToItself) {
    for (const auto& input : inputs()) {
        const auto result = test::compress(input.bytes);
        EXPECT_EQ(result.error, "") << input.name;
        EXPECT_EQ(result.reported_size, result.stream.size()) << input.name;
        EXPECT_EQ(test::inflate_raw(result.stream), input.bytes) << input.name;
    }
}

// The streams themselves, not only their round trip: a change to the match
// search that still inflates (a chain step more or less, another of two equal
// matches) changes every archive it writes, and shows here. Every input at
// the writer's level, and the two with the longest chains at the others,
// whose step limits differ. Should the output change on purpose, the failure
// messages print the new rows.
TEST(DeflateRoundTrip, StreamsAreTheRecordedOnes) {
    const struct {
        const char* input;
        int level;
        std::size_t size;
        uint32_t crc;
    } recorded[] = {
        {"empty", 8, 2, 0x6AF4413C},
        {"one byte", 8, 3, 0xCD9ACA1F},
        {"two bytes", 8, 4, 0x6F5AD5E6},
        {"short text", 8, 20, 0xAB0D5E3E},
        {"text 100k", 8, 14464, 0x49EC65C0},
        {"random 100k", 8, 100020, 0x2627882D},
        {"zeros 1M", 8, 1033, 0xDAB5E257},
        {"exactly 64k", 8, 9726, 0x7AA3AFEE},
        {"64k plus one", 8, 9729, 0xE791EF6C},
        {"mixed 3M", 8, 1342454, 0x4DC01C17},
        {"long runs", 8, 1979, 0xEE9F11DE},
        {"two letters 100k", 8, 15544, 0xB1A5ED1E},
        {"text 100k", 1, 20192, 0xCD38735A},
        {"text 100k", 2, 18869, 0xA3EE8A13},
        {"text 100k", 3, 16168, 0xF256CB75},
        {"text 100k", 4, 17502, 0x0D1D0D7F},
        {"text 100k", 5, 16158, 0x82313443},
        {"text 100k", 6, 15078, 0x8AE64025},
        {"text 100k", 7, 14647, 0x1D6E7BA0},
        {"two letters 100k", 1, 18821, 0xD4DF34EE},
        {"two letters 100k", 2, 17929, 0xE8B3A0C9},
        {"two letters 100k", 3, 16638, 0x89B76395},
        {"two letters 100k", 4, 17147, 0x578B81B1},
        {"two letters 100k", 5, 16702, 0xDD37A0F3},
        {"two letters 100k", 6, 15950, 0x0689B761},
        {"two letters 100k", 7, 15818, 0x93CC212E},
    };
    const auto list = inputs();
    for (const auto& row : recorded) {
        const auto input = std::find_if(list.begin(), list.end(), [&](const Input& i) { return i.name == row.input; });
        ASSERT_NE(input, list.end()) << row.input;
        const auto stream = test::compress(input->bytes, 65536, nullptr, row.level).stream;
        const uint32_t crc = static_cast<uint32_t>(crc32(0, stream.data(), static_cast<uInt>(stream.size())));
        char actual[96];
        std::snprintf(actual, sizeof actual, "{\"%s\", %d, %zu, 0x%08X}", row.input, row.level, stream.size(), crc);
        EXPECT_TRUE(stream.size() == row.size && crc == row.crc) << actual;
    }
}

TEST(DeflateRoundTrip, ShortReadsGiveTheSameStream) {
    for (const auto& input : inputs()) {
        const auto full = test::compress(input.bytes, 65536);
        for (const uint32_t chunk : {1u, 100u, 4096u}) {
            if (chunk == 1 && input.bytes.size() > 300'000) continue;
            EXPECT_EQ(test::compress(input.bytes, chunk).stream, full.stream) << input.name << " chunk " << chunk;
        }
    }
}

TEST(DeflateRoundTrip, ReusedStateGivesTheStreamsOfAFreshOne) {
    Compressor compressor;
    const auto list = inputs();
    // Twice through, so that every entry follows one that left other bytes
    // in the window and the chains.
    for (int pass = 0; pass < 2; ++pass) {
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            EXPECT_EQ(test::compress(it->bytes, 65536, &compressor).stream, test::compress(it->bytes).stream)
                << it->name;
        }
    }
}

// What an earlier archive's stream is held to: a stream with more blocks
// than this is never one of ours.
TEST(DeflateRoundTrip, EveryBlockButTheLastCoversAtLeastItsShare) {
    for (const Input& input : inputs()) {
        for (int level = kMinDeflateLevel; level <= kMaxDeflateLevel; ++level) {
            const auto blocks = test::trace_stream(test::compress(input.bytes, 65536, nullptr, level).stream);
            for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
                std::size_t covered = 0;
                // A stored block's bytes come as literals.
                for (const test::Symbol& symbol : blocks[i].symbols) covered += symbol.length == 0 ? 1 : symbol.length;
                EXPECT_GE(covered, kMinBlockInput) << input.name << ", level " << level << ", block " << i;
            }
            EXPECT_LE(blocks.size(), input.bytes.size() / kMinBlockInput + 1) << input.name << ", level " << level;
        }
    }
}

TEST(DeflateRoundTrip, LargeInputsEndBlocksEarlyAndFull) {
    const auto text = text_input(2 << 20, 9);
    const auto blocks = test::trace_stream(test::compress(text).stream);
    EXPECT_GT(blocks.size(), 2u);
    const auto noise = test::random_bytes(200'000, 10);
    const auto stored = test::trace_stream(test::compress(noise).stream);
    bool any_stored = false;
    for (const auto& b : stored) any_stored |= b.type == 0;
    EXPECT_TRUE(any_stored);  // incompressible blocks that still lie in the window are stored
}

}  // namespace
}  // namespace tovik
