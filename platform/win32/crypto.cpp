// The cryptographic primitives from Windows' CNG (bcrypt).
#include "platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>

namespace tovik::platform {

namespace {

// A CNG algorithm provider, opened once per process: providers are costly to
// open and may be shared by all threads.
class Algorithm {
public:
    Algorithm(const wchar_t* name, ULONG flags) {
        if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle_, name, nullptr, flags))) handle_ = nullptr;
    }
    ~Algorithm() {
        if (handle_ != nullptr) ::BCryptCloseAlgorithmProvider(handle_, 0);
    }
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
    BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// A key or hash object, destroyed with its owner.
template <NTSTATUS(WINAPI* destroy)(void*)>
struct OwnedObject {
    void* handle = nullptr;
    void release() {
        if (handle != nullptr) destroy(handle);
        handle = nullptr;
    }
    ~OwnedObject() { release(); }
};

// CNG takes non-const pointers to buffers it only reads; passing ours as
// they are leaves no copies of keys or passwords behind.
PUCHAR input(const void* bytes) { return static_cast<PUCHAR>(const_cast<void*>(bytes)); }

BCRYPT_ALG_HANDLE hmac_sha1() {
    static const Algorithm algorithm(BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    return algorithm.get();
}

BCRYPT_ALG_HANDLE aes_ecb() {
    static const Algorithm algorithm(BCRYPT_AES_ALGORITHM, 0);
    return algorithm.get();
}

}  // namespace

bool pbkdf2_hmac_sha1(std::string_view password, std::span<const uint8_t> salt, uint32_t iterations,
                      std::span<uint8_t> key) {
    if (hmac_sha1() == nullptr) return false;
    return BCRYPT_SUCCESS(::BCryptDeriveKeyPBKDF2(
        hmac_sha1(), input(password.data()), static_cast<ULONG>(password.size()), input(salt.data()),
        static_cast<ULONG>(salt.size()), iterations, key.data(), static_cast<ULONG>(key.size()), 0));
}

struct Aes256Blocks::State : OwnedObject<::BCryptDestroyKey> {};

Aes256Blocks::Aes256Blocks() : state_(std::make_unique<State>()) {}
Aes256Blocks::~Aes256Blocks() = default;

bool Aes256Blocks::set_key(std::span<const uint8_t, kAes256KeySize> key) {
    state_->release();
    BCRYPT_ALG_HANDLE aes = aes_ecb();
    if (aes == nullptr) return false;
    if (!BCRYPT_SUCCESS(::BCryptGenerateSymmetricKey(aes, &state_->handle, nullptr, 0, input(key.data()),
                                                     static_cast<ULONG>(key.size()), 0))) {
        state_->handle = nullptr;
        return false;
    }
    // The chaining mode belongs to the key: each block on its own.
    wchar_t mode[] = BCRYPT_CHAIN_MODE_ECB;
    return BCRYPT_SUCCESS(
        ::BCryptSetProperty(state_->handle, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(mode), sizeof mode, 0));
}

bool Aes256Blocks::encrypt(const uint8_t* in, uint8_t* out, std::size_t blocks) {
    if (state_->handle == nullptr) return false;
    const auto length = static_cast<ULONG>(blocks * kAesBlockSize);
    ULONG produced = 0;
    return BCRYPT_SUCCESS(
               ::BCryptEncrypt(state_->handle, input(in), length, nullptr, nullptr, 0, out, length, &produced, 0)) &&
           produced == length;
}

struct HmacSha1::State : OwnedObject<::BCryptDestroyHash> {};

HmacSha1::HmacSha1() : state_(std::make_unique<State>()) {}
HmacSha1::~HmacSha1() = default;

bool HmacSha1::start(std::span<const uint8_t> key) {
    state_->release();
    if (hmac_sha1() == nullptr) return false;
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(hmac_sha1(), &state_->handle, nullptr, 0, input(key.data()),
                                           static_cast<ULONG>(key.size()), 0))) {
        state_->handle = nullptr;
        return false;
    }
    return true;
}

bool HmacSha1::update(const uint8_t* bytes, std::size_t count) {
    if (state_->handle == nullptr) return false;
    return count == 0 || BCRYPT_SUCCESS(::BCryptHashData(state_->handle, input(bytes), static_cast<ULONG>(count), 0));
}

bool HmacSha1::finish(std::span<uint8_t, kSha1Size> code) {
    if (state_->handle == nullptr) return false;
    const bool ok = BCRYPT_SUCCESS(::BCryptFinishHash(state_->handle, code.data(), static_cast<ULONG>(code.size()), 0));
    state_->release();
    return ok;
}

}  // namespace tovik::platform
