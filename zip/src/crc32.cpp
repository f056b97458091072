#include "zip/src/crc32.h"

#include "zip/bytes.h"

namespace tovik {

namespace {

// Tables for eight bytes per step: slices[k][n] is the CRC register after
// byte n followed by k zero bytes. slices[0] is the classic table.
constexpr std::array<std::array<uint32_t, 256>, 8> make_crc_slices() {
    std::array<std::array<uint32_t, 256>, 8> slices{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        slices[0][n] = c;
    }
    for (int k = 1; k < 8; ++k) {
        for (uint32_t n = 0; n < 256; ++n) {
            const uint32_t c = slices[k - 1][n];
            slices[k][n] = slices[0][c & 0xFF] ^ (c >> 8);
        }
    }
    return slices;
}

constexpr auto kCrcSlices = make_crc_slices();

}  // namespace

const std::array<uint32_t, 256> crc_table = kCrcSlices[0];

uint32_t crc32_extend(uint32_t crc, const uint8_t* bytes, std::size_t count) {
    uint32_t c = crc ^ 0xFFFFFFFFu;
    const auto& t = kCrcSlices;
    while (count >= 8) {
        const uint32_t low = c ^ get32(bytes);
        const uint32_t high = get32(bytes + 4);
        c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
            t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
        bytes += 8;
        count -= 8;
    }
    while (count-- > 0) c = t[0][(c ^ *bytes++) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

}  // namespace tovik
