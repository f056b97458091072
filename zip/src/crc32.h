// The zip CRC-32: reflected polynomial 0xEDB88320, register inverted before
// and after. Its table also drives the key update of traditional encryption.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tovik {

extern const std::array<uint32_t, 256> crc_table;

// The CRC of the bytes so far (`crc`, 0 for none) extended by `count` more.
uint32_t crc32_extend(uint32_t crc, const uint8_t* bytes, std::size_t count);

}  // namespace tovik
