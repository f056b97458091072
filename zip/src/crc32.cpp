#include "zip/src/crc32.h"

#include "zip/bytes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TOVIK_CRC_FOLDING 1
#endif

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

// The register `c` (inverted, as the tables keep it) extended by `count` bytes.
uint32_t extend_by_table(uint32_t c, const uint8_t* bytes, std::size_t count) {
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
    return c;
}

#ifdef TOVIK_CRC_FOLDING

// Folding with carry-less multiplication. A CRC is linear: what 16 bytes
// add to the register once `d` more bits follow them is those bytes times
// x^d, modulo the polynomial. A 128-bit value is folded forward over the
// bytes after it by multiplying each of its halves with x^d modulo the
// polynomial (a 32-bit remainder) and adding the products, of at most 96
// bits, onto the bytes there. Four such values stand 64 bytes apart so that
// their multiplications overlap; at the end they are folded into one, whose
// 16 bytes, with what is left over, the tables finish.
//
// The bytes are reflected: bit 0 of a little-endian 128-bit load is the
// highest power. A 64-bit half whose bit j is the coefficient of x^(63-j)
// times a remainder in that form gives, in bit k, the coefficient of
// x^(126-k): the 128-bit layout times x. The remainders are therefore those
// of x^(d-1) for the low (higher) half, which stands 64 bits further back,
// x^(d+63).

// x^n modulo the polynomial, in the reflected 64-bit form described above.
constexpr uint64_t reflected_remainder(unsigned n) {
    uint64_t r = 1;  // x^0, in the normal form (bit i: x^i)
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if ((r & 0x100000000u) != 0) r ^= 0x104C11DB7u;
    }
    uint64_t reflected = 0;
    for (unsigned d = 0; d < 32; ++d) {
        if ((r >> d & 1) != 0) reflected |= uint64_t{1} << (63 - d);
    }
    return reflected;
}

// For a fold over `bits` bits: the low half's factor in the low lane, the
// high half's in the high lane.
struct FoldFactors {
    uint64_t low;
    uint64_t high;
};

constexpr FoldFactors fold_factors(unsigned bits) {
    return {reflected_remainder(bits + 63), reflected_remainder(bits - 1)};
}

constexpr FoldFactors kFold512 = fold_factors(512);
constexpr FoldFactors kFold128 = fold_factors(128);

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i value, __m128i factors, __m128i onto) {
    const __m128i low = _mm_clmulepi64_si128(value, factors, 0x00);
    const __m128i high = _mm_clmulepi64_si128(value, factors, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), onto);
}

// The register extended over `count` bytes, at least 64.
__attribute__((target("pclmul,sse2"))) uint32_t extend_by_folding(uint32_t c, const uint8_t* bytes, std::size_t count) {
    const auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    // The register stands for the first four bytes' worth of what went before.
    __m128i x0 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x1 = load(bytes + 16);
    __m128i x2 = load(bytes + 32);
    __m128i x3 = load(bytes + 48);
    bytes += 64;
    count -= 64;
    const __m128i by512 = _mm_set_epi64x(static_cast<long long>(kFold512.high), static_cast<long long>(kFold512.low));
    while (count >= 64) {
        x0 = fold(x0, by512, load(bytes));
        x1 = fold(x1, by512, load(bytes + 16));
        x2 = fold(x2, by512, load(bytes + 32));
        x3 = fold(x3, by512, load(bytes + 48));
        bytes += 64;
        count -= 64;
    }
    const __m128i by128 = _mm_set_epi64x(static_cast<long long>(kFold128.high), static_cast<long long>(kFold128.low));
    x1 = fold(x0, by128, x1);
    x2 = fold(x1, by128, x2);
    x3 = fold(x2, by128, x3);
    while (count >= 16) {
        x3 = fold(x3, by128, load(bytes));
        bytes += 16;
        count -= 16;
    }
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), x3);
    return extend_by_table(extend_by_table(0, last, sizeof last), bytes, count);
}

bool can_fold() {
    static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return supported;
}

#endif

}  // namespace

const std::array<uint32_t, 256> crc_table = kCrcSlices[0];

uint32_t crc32_extend(uint32_t crc, const uint8_t* bytes, std::size_t count) {
    uint32_t c = crc ^ 0xFFFFFFFFu;
#ifdef TOVIK_CRC_FOLDING
    // Below a few hundred bytes the tables are as fast.
    if (count >= 256 && can_fold()) return extend_by_folding(c, bytes, count) ^ 0xFFFFFFFFu;
#endif
    return extend_by_table(c, bytes, count) ^ 0xFFFFFFFFu;
}

}  // namespace tovik
