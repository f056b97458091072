// Packs bit fields into bytes in deflate order and hands full buffers, and the
// raw bytes of stored blocks, to the owner's flush_callback.
#include "deflate/deflate_internal.h"

namespace tovik {

void reset_bit_writer(CompressorState& s, uint8_t* buffer, uint32_t capacity) {
    s.out_buffer = buffer;
    s.out_capacity = capacity;
    s.out_count = 0;
    s.bit_buffer = 0;
    s.bit_count = 0;
    s.bits_written = 0;
}

namespace {

// The text of the check that the owner took the output, as fault reports show it.
constexpr char kOutputNotWritten[] = "the compressed output could not be handed on to be written (check output)";

// Hands out_count bytes at `bytes` to the callback.
void hand_over(CompressorState& s, const uint8_t* bytes) {
    s.flush_callback(s.owner, bytes, &s.out_count);
    if (s.out_count != 0) {
        // Nothing was written. Dropping the bytes keeps the buffer within its
        // capacity; the entry is failed through error_text.
        s.error_text = kOutputNotWritten;
        s.out_count = 0;
    }
}

}  // namespace

void flush_output(CompressorState& s) { hand_over(s, s.out_buffer); }

void align_to_byte(CompressorState& s) {
    if (s.bit_count > 8) {
        if (s.out_count >= s.out_capacity - 1) flush_output(s);
        s.out_buffer[s.out_count++] = static_cast<uint8_t>(s.bit_buffer);
        s.out_buffer[s.out_count++] = static_cast<uint8_t>(s.bit_buffer >> 8);
    } else if (s.bit_count > 0) {
        if (s.out_count >= s.out_capacity) flush_output(s);
        s.out_buffer[s.out_count++] = static_cast<uint8_t>(s.bit_buffer);
    }
    flush_output(s);
    s.bits_written = (s.bits_written + 7) & ~7u;
    s.bit_buffer = 0;
    s.bit_count = 0;
}

void put_stored_block(CompressorState& s, const uint8_t* bytes, uint32_t length) {
    align_to_byte(s);
    if (s.out_count >= s.out_capacity - 1) flush_output(s);
    s.out_buffer[s.out_count++] = static_cast<uint8_t>(length);
    s.out_buffer[s.out_count++] = static_cast<uint8_t>(length >> 8);
    if (s.out_count >= s.out_capacity - 1) flush_output(s);
    s.out_buffer[s.out_count++] = static_cast<uint8_t>(~length);
    s.out_buffer[s.out_count++] = static_cast<uint8_t>(~length >> 8);
    s.bits_written += 32;
    flush_output(s);
    // The block's bytes go from the window straight to the callback.
    s.out_count = length;
    hand_over(s, bytes);
    s.bits_written += 8 * length;
}

}  // namespace tovik
