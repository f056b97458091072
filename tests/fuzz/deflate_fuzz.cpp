// Arbitrary bytes, read in chunks the input chooses, must compress without a
// consistency failure and inflate back to themselves.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tests/support/deflate_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tovik::Compressor compressor;
    const uint32_t chunk = size > 0 ? 1u + data[0] * 257u : 65536u;
    std::span<const uint8_t> input(data, size);
    const auto result = tovik::test::compress(input, chunk, &compressor);
    if (!result.error.empty() || result.reported_size != result.stream.size()) std::abort();
    const auto back = tovik::test::inflate_raw(result.stream);
    if (back.size() != size || !std::equal(back.begin(), back.end(), data)) std::abort();
    return 0;
}
