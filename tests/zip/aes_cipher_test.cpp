// The cryptography of AES entries: the system's primitives against their
// published test vectors, and our framing (key split, verifier, counter,
// authentication code) against vectors made with Python's hashlib, hmac and
// the cryptography package's AES, an implementation independent of ours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto.h"
#include "zip/aes_cipher.h"

namespace tovik {
namespace {

std::string hex(const uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct Pbkdf2Case {
    const char* password;
    const char* salt;
    uint32_t iterations;
    std::size_t length;
    const char* key;
};

// The published PBKDF2-HMAC-SHA1 vectors (RFC 6070).
TEST(Crypto, Pbkdf2HmacSha1KnownAnswers) {
    const Pbkdf2Case cases[] = {
        {"password", "salt", 1, 20, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {"password", "salt", 2, 20, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
        {"password", "salt", 4096, 20, "4b007901b765489abead49d926f721d065a429c1"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
    };
    for (const Pbkdf2Case& c : cases) {
        SCOPED_TRACE(c.iterations);
        const std::vector<uint8_t> salt = bytes_of(c.salt);
        std::vector<uint8_t> key(c.length);
        ASSERT_TRUE(platform::pbkdf2_hmac_sha1(c.password, salt, c.iterations, key));
        EXPECT_EQ(hex(key.data(), key.size()), c.key);
    }
}

// The published HMAC-SHA1 vectors (RFC 2202, cases 1 and 2), the second one
// given in two pieces.
TEST(Crypto, HmacSha1KnownAnswers) {
    platform::HmacSha1 mac;
    std::array<uint8_t, platform::kSha1Size> code{};
    const std::vector<uint8_t> key1(20, 0x0b);
    ASSERT_TRUE(mac.start(key1));
    ASSERT_TRUE(mac.update(reinterpret_cast<const uint8_t*>("Hi There"), 8));
    ASSERT_TRUE(mac.finish(code));
    EXPECT_EQ(hex(code.data(), code.size()), "b617318655057264e28bc0b6fb378c8ef146be00");

    const std::vector<uint8_t> key2 = bytes_of("Jefe");
    ASSERT_TRUE(mac.start(key2));
    ASSERT_TRUE(mac.update(reinterpret_cast<const uint8_t*>("what do ya want "), 16));
    ASSERT_TRUE(mac.update(reinterpret_cast<const uint8_t*>("for nothing?"), 12));
    ASSERT_TRUE(mac.finish(code));
    EXPECT_EQ(hex(code.data(), code.size()), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

// The published AES-256 block vector (FIPS-197, appendix C.3).
TEST(Crypto, Aes256BlockKnownAnswer) {
    std::array<uint8_t, platform::kAes256KeySize> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
    uint8_t block[16];
    for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(i * 0x11);
    platform::Aes256Blocks aes;
    ASSERT_TRUE(aes.set_key(key));
    uint8_t out[16];
    ASSERT_TRUE(aes.encrypt(block, out, 1));
    EXPECT_EQ(hex(out, 16), "8ea2b7ca516745bfeafc49904b496089");
}

// 5000 bytes (past the first batch of key stream) under the password
// "fixture password" and the salt 00 01 .. 0f.
constexpr const char* kPassword = "fixture password";
std::vector<uint8_t> framing_plain() {
    std::vector<uint8_t> plain(5000);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
    return plain;
}

struct Enciphered {
    std::string prefix;
    std::vector<uint8_t> data;
    std::string code;
};

// Enciphers framing_plain() handed over in pieces of these sizes (the rest
// in one piece).
Enciphered encipher_in_pieces(AesCipher& cipher, const std::vector<std::size_t>& pieces) {
    uint8_t salt[kAesSaltSize];
    for (uint8_t i = 0; i < kAesSaltSize; ++i) salt[i] = i;
    uint8_t prefix[kAesSaltSize + kAesVerifierSize];
    EXPECT_TRUE(cipher.begin(kPassword, salt, prefix));
    Enciphered result{hex(prefix, sizeof prefix), framing_plain(), {}};
    std::size_t at = 0;
    for (std::size_t piece : pieces) {
        EXPECT_TRUE(cipher.encrypt(result.data.data() + at, piece));
        at += piece;
    }
    EXPECT_TRUE(cipher.encrypt(result.data.data() + at, result.data.size() - at));
    uint8_t code[kAesCodeSize];
    EXPECT_TRUE(cipher.finish(code));
    result.code = hex(code, sizeof code);
    return result;
}

TEST(AesCipher, FramingKnownAnswer) {
    AesCipher cipher;
    const Enciphered e = encipher_in_pieces(cipher, {});
    EXPECT_EQ(e.prefix, "000102030405060708090a0b0c0d0e0f363b");                   // salt, then verifier
    EXPECT_EQ(hex(e.data.data(), 16), "9fe4c4de2050c543809b10ad5fda0e29");         // counter 1
    EXPECT_EQ(hex(e.data.data() + 4096, 16), "1d24477d82b265b62714484140d2e05a");  // counter 257
    EXPECT_EQ(hex(e.data.data() + e.data.size() - 8, 8), "e56cd1c246d485a7");
    // Over every enciphered byte: the whole stream is right.
    EXPECT_EQ(e.code, "e08b1696c399f9e2e165");
}

TEST(AesCipher, PiecesOfAnySizeAndReuseGiveTheSameEntry) {
    AesCipher cipher;
    const Enciphered whole = encipher_in_pieces(cipher, {});
    // The same cipher again, for a second entry, fed odd pieces that cross
    // block and batch boundaries.
    const Enciphered pieces = encipher_in_pieces(cipher, {1, 15, 17, 0, 4000, 63, 64});
    EXPECT_EQ(pieces.prefix, whole.prefix);
    EXPECT_TRUE(pieces.data == whole.data);
    EXPECT_EQ(pieces.code, whole.code);
}

}  // namespace
}  // namespace tovik
