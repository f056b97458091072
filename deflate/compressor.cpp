// The compressor as its callers see it: one state, made once, and one call
// per input that runs the steps in their order.
#include "deflate/deflate_internal.h"

namespace tovik {

void compressor_construct(CompressorState& s) {
    s.literal_desc = {s.literal_tree,
                      fixed_literal_tree.data(),
                      length_extra_bits,
                      kFirstLengthSymbol,
                      kLiteralLeaves,
                      kMaxCodeBits,
                      0};
    s.distance_desc = {
        s.distance_tree, fixed_distance_tree.data(), distance_extra_bits, 0, kDistanceLeaves, kMaxCodeBits, 0};
    s.clen_desc = {s.clen_tree, nullptr, clen_extra_bits, 0, kClenLeaves, kMaxClenBits, 0};
    s.maps = code_maps;
    s.symbol_count = 0;
    s.distance_count = 0;
    s.flag_count = 0;
}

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
    code_trees_init(s);
    lz_init(s, level);
    const uint32_t size = lz_compress(s);
    return {size, s.error_text};
}

}  // namespace tovik
