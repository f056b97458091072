// Runs the compressor over bytes in memory, and reads raw deflate streams back
// symbol by symbol, so tests can check the parse and the block choices.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "deflate/deflate_internal.h"

namespace tovik::test {

struct CompressResult {
    std::vector<uint8_t> stream;
    uint32_t reported_size = 0;
    std::string error;  // the compressor's error_text, empty when none
};

// A bare state, constructed, for tests of the compressor's single steps.
std::unique_ptr<CompressorState> make_state();

// Compresses `input` at `level` (the archive writer's 8 unless told),
// delivering at most `chunk` bytes per read, with a compressor of its own or
// the one given.
CompressResult compress(std::span<const uint8_t> input, uint32_t chunk = 65536, Compressor* reuse = nullptr,
                        int level = 8);

// The same with full reads, into `stream` (emptied first, its capacity kept
// for the next call): for benchmarks, which compress many inputs in a row.
std::size_t compress_into(std::span<const uint8_t> input, Compressor& compressor, std::vector<uint8_t>& stream);

// zlib's inflate of a raw stream; throws on a broken stream.
std::vector<uint8_t> inflate_raw(std::span<const uint8_t> stream);

struct Symbol {
    uint32_t length;    // 0 for a literal
    uint32_t distance;  // 0 for a literal
    uint8_t literal;
    bool operator==(const Symbol&) const = default;
};

struct Block {
    int type;  // 0 stored, 1 fixed, 2 dynamic
    bool last;
    std::vector<Symbol> symbols;
    std::vector<uint8_t> literal_lengths;   // dynamic blocks: code lengths as sent
    std::vector<uint8_t> distance_lengths;  // dynamic blocks
};

// Decodes a raw deflate stream into blocks and symbols.
std::vector<Block> trace_stream(std::span<const uint8_t> stream);

std::vector<uint8_t> bytes_of(const std::string& text);
std::vector<uint8_t> random_bytes(std::size_t size, uint32_t seed);

}  // namespace tovik::test
