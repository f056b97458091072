// The cryptographic primitives from OpenSSL's libcrypto.
#include "platform/crypto.h"

#include <openssl/evp.h>

namespace tovik::platform {

bool pbkdf2_hmac_sha1(std::string_view password, std::span<const uint8_t> salt, uint32_t iterations,
                      std::span<uint8_t> key) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha1(),
                             static_cast<int>(key.size()), key.data()) == 1;
}

struct Aes256Blocks::State {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    ~State() { EVP_CIPHER_CTX_free(context); }
};

Aes256Blocks::Aes256Blocks() : state_(std::make_unique<State>()) {}
Aes256Blocks::~Aes256Blocks() = default;

bool Aes256Blocks::set_key(std::span<const uint8_t, kAes256KeySize> key) {
    EVP_CIPHER_CTX* context = state_->context;
    if (context == nullptr || EVP_EncryptInit_ex(context, EVP_aes_256_ecb(), nullptr, key.data(), nullptr) != 1) {
        return false;
    }
    // Whole blocks only: there is never anything to pad.
    return EVP_CIPHER_CTX_set_padding(context, 0) == 1;
}

bool Aes256Blocks::encrypt(const uint8_t* in, uint8_t* out, std::size_t blocks) {
    int produced = 0;
    const auto length = static_cast<int>(blocks * kAesBlockSize);
    return EVP_EncryptUpdate(state_->context, out, &produced, in, length) == 1 && produced == length;
}

struct HmacSha1::State {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* context = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
    ~State() {
        EVP_MAC_CTX_free(context);
        EVP_MAC_free(mac);
    }
};

HmacSha1::HmacSha1() : state_(std::make_unique<State>()) {}
HmacSha1::~HmacSha1() = default;

bool HmacSha1::start(std::span<const uint8_t> key) {
    if (state_->context == nullptr) return false;
    char digest[] = "SHA1";
    const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    return EVP_MAC_init(state_->context, key.data(), key.size(), parameters) == 1;
}

bool HmacSha1::update(const uint8_t* bytes, std::size_t count) {
    return count == 0 || EVP_MAC_update(state_->context, bytes, count) == 1;
}

bool HmacSha1::finish(std::span<uint8_t, kSha1Size> code) {
    std::size_t length = 0;
    return EVP_MAC_final(state_->context, code.data(), &length, code.size()) == 1 && length == kSha1Size;
}

}  // namespace tovik::platform
