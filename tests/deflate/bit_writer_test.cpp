/*
 * Checks the lowest layer of the compressor: packing bit fields into bytes and handing full
 * buffers to a callback. Bits gather in a 16-bit store, move to the output buffer in pairs of
 * bytes, and leave through flush_callback when the buffer fills or the stream is aligned. A sink
 * records each hand-over separately, so the tests can check the bytes as well as when and in what
 * portions they were passed on. It can also refuse them.
 */
#include <gtest/gtest.h>

#include "deflate/deflate_internal.h"
#include "tests/support/deflate_harness.h"

namespace tovik {
namespace {

struct Sink {
    std::vector<std::vector<uint8_t>> calls;  // every hand-over, empty ones included
    bool refuse = false;
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> all;
        for (const auto& c : calls) all.insert(all.end(), c.begin(), c.end());
        return all;
    }
};

void sink_flush(void* owner, const uint8_t* bytes, uint32_t* count) {
    auto& sink = *static_cast<Sink*>(owner);
    sink.calls.emplace_back(bytes, bytes + *count);
    // Setting the count to zero tells the writer that the bytes were taken; leaving it as it is
    // plays an output that cannot be written.
    if (!sink.refuse) *count = 0;
}

class BitWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        state = test::make_state();
        state->owner = &sink;
        state->flush_callback = sink_flush;
        reset_bit_writer(*state, buffer.data(), static_cast<uint32_t>(buffer.size()));
    }
    std::unique_ptr<CompressorState> state;
    Sink sink;
    // A member's initialiser may not use parentheses, and braces would list elements, so the size
    // is given through a temporary.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(16384);
};

TEST_F(BitWriterTest, PacksFieldsLeastSignificantBitFirst) {
    put_bits(*state, 5, 3);
    put_bits(*state, 1, 2);
    align_to_byte(*state);
    // 5 fills bits 0 to 2 and 1 lands on bit 3: 5 + 8 = 0x0D. The five bits are padded to a whole
    // byte, which bits_written counts too.
    EXPECT_EQ(sink.bytes(), (std::vector<uint8_t>{0x0D}));
    EXPECT_EQ(state->bits_written, 8u);
}

TEST_F(BitWriterTest, EmptyFixedBlock) {
    // The final-block bit and type 1 make up the value 3; the seven zeros are the end-of-block
    // code. Ten bits need two bytes.
    put_bits(*state, 3, 3);
    put_bits(*state, 0, 7);
    align_to_byte(*state);
    EXPECT_EQ(sink.bytes(), (std::vector<uint8_t>{0x03, 0x00}));
}

TEST_F(BitWriterTest, SixteenPendingBitsWaitForTheNextCall) {
    put_bits(*state, 0x1FF, 9);
    put_bits(*state, 0x7F, 7);
    EXPECT_EQ(state->out_count, 0u);
    EXPECT_EQ(state->bit_count, 16);
    // The 16 bits above exactly fill the store and stay there; this seventeenth pushes out the
    // pair and remains alone.
    put_bits(*state, 1, 1);
    EXPECT_EQ(state->out_count, 2u);
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(buffer[1], 0xFF);
    EXPECT_EQ(state->bit_buffer, 1u);
}

TEST_F(BitWriterTest, AlignmentWritesWhatIsPendingAndAlwaysHandsOver) {
    const struct {
        int pending;
        std::size_t bytes;
    } cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {16, 2}};
    for (const auto& c : cases) {
        sink.calls.clear();
        reset_bit_writer(*state, buffer.data(), 16384);
        for (int i = 0; i < c.pending; ++i) put_bits(*state, 1, 1);
        align_to_byte(*state);
        // One call is expected even with nothing pending, and it is then empty.
        ASSERT_EQ(sink.calls.size(), 1u) << c.pending;
        EXPECT_EQ(sink.calls[0].size(), c.bytes) << c.pending;
        EXPECT_EQ(state->bits_written % 8, 0u);
    }
}

TEST_F(BitWriterTest, FullBufferIsHandedOverBeforeThePair) {
    // One byte is left in the buffer. The 17 bits below force out a pair that does not fit, so
    // 16383 bytes go first and the pair starts the buffer anew.
    state->out_count = 16383;
    put_bits(*state, 0x7FFF, 15);
    put_bits(*state, 0x3, 2);
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].size(), 16383u);
    EXPECT_EQ(state->out_count, 2u);

    sink.calls.clear();
    reset_bit_writer(*state, buffer.data(), 16384);
    state->out_count = 16383;
    // Here a single byte is pending, which still fits in the last place, so everything leaves in
    // one hand-over.
    put_bits(*state, 1, 3);
    align_to_byte(*state);
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].size(), 16384u);
}

TEST_F(BitWriterTest, StoredBlocks) {
    put_stored_block(*state, nullptr, 0);
    ASSERT_GE(sink.calls.size(), 2u);
    EXPECT_EQ(sink.bytes(), (std::vector<uint8_t>{0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_TRUE(sink.calls.back().empty());

    sink.calls.clear();
    const auto data = test::random_bytes(300, 1);
    put_stored_block(*state, data.data(), 300);
    const auto all = sink.bytes();
    ASSERT_EQ(all.size(), 304u);
    // The length comes low byte first, then its complement: 300 is 0x012C and the complement is
    // 0xFED3. The block's three header bits are not written by this function.
    EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 4), (std::vector<uint8_t>{0x2C, 0x01, 0xD3, 0xFE}));
    EXPECT_EQ(sink.calls.back(), data);  // the data in one hand-over
}

TEST_F(BitWriterTest, RefusedOutputNeverOverrunsTheBufferAndIsReported) {
    sink.refuse = true;
    // This offers 187500 bytes to a buffer of 16384 that is never emptied, so the writer has to
    // drop output rather than write past the end.
    for (int i = 0; i < 100000; ++i) put_bits(*state, 0x5A5A & 0x7FFF, 15);
    align_to_byte(*state);
    EXPECT_LE(state->out_count, state->out_capacity);
    EXPECT_STREQ(state->error_text, "the compressed output could not be handed on to be written (check output)");
}

TEST_F(BitWriterTest, InvalidLengthIsReported) {
    put_bits(*state, 0, 0);
    EXPECT_STREQ(state->error_text, "a code of no bits, or of more than 15, was to be written (check bit-count)");
}

}  // namespace
}  // namespace tovik
