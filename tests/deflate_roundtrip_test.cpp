#include <gtest/gtest.h>

#include <string>

#include "tests/support/deflate_harness.h"

namespace tovik {
namespace {

std::vector<uint8_t> text_input(std::size_t size, uint32_t seed) {
    static const char* words[] = {"backup ", "archive ", "the ", "folder ", "of ", "files\n", "deflate ", "zip ",
                                  "window ", "Huffman ", "code ", "length ", "distance ", "block ", "a ", "stored "};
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
    return list;
}

TEST(DeflateRoundTrip, ZlibInflatesEveryInputBackToItself) {
    for (const auto& input : inputs()) {
        const auto result = test::compress(input.bytes);
        EXPECT_EQ(result.error, "") << input.name;
        EXPECT_EQ(result.reported_size, result.stream.size()) << input.name;
        EXPECT_EQ(test::inflate_raw(result.stream), input.bytes) << input.name;
        EXPECT_EQ(result.flags, 2) << input.name;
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
            EXPECT_EQ(test::compress(it->bytes, 65536, &compressor).stream, test::compress(it->bytes).stream) << it->name;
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
