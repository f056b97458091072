#include "zip/traditional_cipher.h"

#include <cstring>

#include "zip/src/crc32.h"

namespace tovik {

// The two steps run once per byte of an encrypted entry, written and read
// back: inline here, so that the loops below make no call per byte.
inline uint8_t TraditionalCipher::stream_byte() const {
    const uint32_t t = (keys_[2] & 0xFFFF) | 2;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

inline void TraditionalCipher::advance(uint8_t plain) {
    keys_[0] = crc_table[(keys_[0] ^ plain) & 0xFF] ^ (keys_[0] >> 8);
    keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
    keys_[2] = crc_table[(keys_[2] ^ (keys_[1] >> 24)) & 0xFF] ^ (keys_[2] >> 8);
}

void TraditionalCipher::begin(std::string_view password) {
    keys_[0] = 0x12345678;
    keys_[1] = 0x23456789;
    keys_[2] = 0x34567890;
    for (const char c : password) advance(static_cast<uint8_t>(c));
}

void TraditionalCipher::make_header(const uint8_t random[kEncryptionRandomSize], uint8_t check,
                                    uint8_t header[kEncryptionHeaderSize]) {
    std::memcpy(header, random, kEncryptionRandomSize);
    header[kEncryptionHeaderSize - 1] = check;
    encrypt(header, kEncryptionHeaderSize);
}

void TraditionalCipher::encrypt(uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t plain = bytes[i];
        const uint8_t k = stream_byte();
        advance(plain);
        bytes[i] = plain ^ k;
    }
}

void TraditionalCipher::decrypt(uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto plain = static_cast<uint8_t>(bytes[i] ^ stream_byte());
        advance(plain);
        bytes[i] = plain;
    }
}

}  // namespace tovik
