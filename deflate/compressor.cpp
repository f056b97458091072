// The compressor as its callers see it: one state, made once, and one call
// per input that runs the steps in their order.
#include "deflate/deflate_internal.h"

namespace tovik {

Compressor::Compressor() : state_(std::make_unique<CompressorState>()) { compressor_construct(*state_); }

Compressor::~Compressor() = default;

DeflateResult Compressor::compress(int level, void* owner, ReadCallback read, FlushCallback flush, uint8_t* buffer,
                                   uint32_t capacity) {
    CompressorState& s = *state_;
    s.owner = owner;
    s.level = level;
    s.read_callback = read;
    s.flush_callback = flush;
    s.error_text = nullptr;
    reset_bit_writer(s, buffer, capacity);
    ct_init(s);
    lz_init(s, level);
    const uint32_t size = lz_compress(s);
    return {size, s.error_text};
}

}  // namespace tovik
