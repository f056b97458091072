// Traditional zip encryption (the format's original stream cipher), for the
// readers that know no other: weak, but what a password without AES means.
//
// An encrypted entry's data is a 12-byte encryption header (random bytes and
// a check byte), then the entry's bytes, all enciphered with one key stream
// that starts from the password and advances with every plain byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovik {

inline constexpr uint32_t kEncryptionHeaderSize = 12;
inline constexpr uint32_t kEncryptionRandomSize = kEncryptionHeaderSize - 1;

// One entry's cipher at a time; begin() starts it afresh for the next entry.
class TraditionalCipher {
public:
    // The keys that the password gives, as every entry's cipher starts.
    void begin(std::string_view password);
    // The encryption header from its random part and its check byte,
    // enciphered: the first bytes of the entry's key stream.
    void make_header(const uint8_t random[kEncryptionRandomSize], uint8_t check, uint8_t header[kEncryptionHeaderSize]);
    // Enciphers in place; the keys advance with the plain bytes.
    void encrypt(uint8_t* bytes, std::size_t count);
    // Deciphers in place, as encrypt() enciphered: the encryption header
    // first, then the data.
    void decrypt(uint8_t* bytes, std::size_t count);

private:
    uint8_t stream_byte() const;
    void advance(uint8_t plain);

    uint32_t keys_[3] = {0, 0, 0};
};

}  // namespace tovik
