// The cryptographic primitives that AES encryption of entries needs, taken
// from the system's vetted library (CNG on Windows, libcrypto elsewhere);
// nothing here is our own cryptography. The zip framing around them lives in
// zip/aes_cipher.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/result.h"

namespace tovik::platform {

inline constexpr std::size_t kAes256KeySize = 32;
inline constexpr std::size_t kAesBlockSize = 16;
inline constexpr std::size_t kSha1Size = 20;

// The system's source of unpredictable bytes, for the salts and headers of
// encrypted entries; part of the platform, so that tests can fix it.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Fills `buffer` from the system's cryptographic source.
    virtual Done random_bytes(void* buffer, std::size_t count) = 0;
};

// PBKDF2 with HMAC-SHA1 as its pseudo-random function; fills `key`.
bool pbkdf2_hmac_sha1(std::string_view password, std::span<const uint8_t> salt, uint32_t iterations,
                      std::span<uint8_t> key);

// AES-256 applied to whole blocks one by one (the raw block cipher), for a
// counter mode whose counter layout the caller owns.
class Aes256Blocks {
public:
    Aes256Blocks();
    ~Aes256Blocks();
    Aes256Blocks(const Aes256Blocks&) = delete;
    Aes256Blocks& operator=(const Aes256Blocks&) = delete;

    bool set_key(std::span<const uint8_t, kAes256KeySize> key);
    // Enciphers `blocks` 16-byte blocks from `in` to `out`.
    bool encrypt(const uint8_t* in, uint8_t* out, std::size_t blocks);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// HMAC-SHA1 over a message given in pieces.
class HmacSha1 {
public:
    HmacSha1();
    ~HmacSha1();
    HmacSha1(const HmacSha1&) = delete;
    HmacSha1& operator=(const HmacSha1&) = delete;

    bool start(std::span<const uint8_t> key);
    bool update(const uint8_t* bytes, std::size_t count);
    bool finish(std::span<uint8_t, kSha1Size> code);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tovik::platform
