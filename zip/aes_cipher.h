// The AES encryption of zip entries (the AE-2 form of the format's AES
// extension): the framing is ours, the primitives come from the platform.
//
// An encrypted entry's data is: salt, password verifier, the entry's bytes
// enciphered with AES-256 in counter mode, then an authentication code (the
// first bytes of an HMAC-SHA1 over the enciphered bytes). The keys come from
// PBKDF2-HMAC-SHA1 over the password and the entry's own salt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/crypto.h"

namespace tovik {

inline constexpr uint32_t kAesSaltSize = 16;
inline constexpr uint32_t kAesVerifierSize = 2;
inline constexpr uint32_t kAesCodeSize = 10;
inline constexpr uint32_t kAesKeyIterations = 1000;

// One entry's cipher at a time; reused for the next entry after begin().
class AesCipher {
public:
    // Derives the entry's keys and writes the bytes that precede its data:
    // the salt, then the password verifier. False when the system's
    // cryptography failed.
    bool begin(std::string_view password, const uint8_t salt[kAesSaltSize],
               uint8_t prefix[kAesSaltSize + kAesVerifierSize]);
    // Enciphers in place and takes the result into the authentication code.
    bool encrypt(uint8_t* bytes, std::size_t count);
    // Reading back: takes the enciphered bytes into the authentication code,
    // then deciphers them in place. begin()'s prefix then holds the verifier
    // that the entry should carry.
    bool decrypt(uint8_t* bytes, std::size_t count);
    // The authentication code that follows the data.
    bool finish(uint8_t code[kAesCodeSize]);

private:
    // Key stream made this many blocks at a time, so that the block cipher
    // is called once per few kilobytes rather than once per block.
    static constexpr std::size_t kStreamBlocks = 256;
    static constexpr std::size_t kStreamSize = kStreamBlocks * platform::kAesBlockSize;

    bool refill();
    // XORs the key stream into the bytes, as both directions do.
    bool apply_stream(uint8_t* bytes, std::size_t count);

    platform::Aes256Blocks blocks_;
    platform::HmacSha1 mac_;
    // The counter of the next block: 64 bits, little-endian, starting at 1.
    uint64_t counter_ = 0;
    std::array<uint8_t, kStreamSize> counters_{};
    std::array<uint8_t, kStreamSize> stream_{};
    std::size_t stream_used_ = kStreamSize;
};

}  // namespace tovik
