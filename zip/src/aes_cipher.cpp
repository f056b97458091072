#include "zip/aes_cipher.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "zip/bytes.h"

namespace tovik {

namespace {

// The keys PBKDF2 yields, in this order: the cipher's, the authentication
// code's, then the verifier that lets a reader refuse a wrong password early.
constexpr std::size_t kDerivedSize = 2 * platform::kAes256KeySize + kAesVerifierSize;

}  // namespace

bool AesCipher::begin(std::string_view password, const uint8_t salt[kAesSaltSize],
                      uint8_t prefix[kAesSaltSize + kAesVerifierSize]) {
    std::array<uint8_t, kDerivedSize> derived{};
    const bool ok = platform::pbkdf2_hmac_sha1(password, std::span(salt, kAesSaltSize), kAesKeyIterations, derived) &&
                    blocks_.set_key(
                        std::span<const uint8_t, platform::kAes256KeySize>(derived.data(), platform::kAes256KeySize)) &&
                    mac_.start(std::span(derived.data() + platform::kAes256KeySize, platform::kAes256KeySize));
    std::memcpy(prefix, salt, kAesSaltSize);
    std::memcpy(prefix + kAesSaltSize, derived.data() + 2 * platform::kAes256KeySize, kAesVerifierSize);
    // The keys stay no longer than needed in memory that is freed.
    volatile uint8_t* wipe = derived.data();
    for (std::size_t i = 0; i < derived.size(); ++i) wipe[i] = 0;
    counter_ = 1;
    stream_used_ = kStreamSize;
    return ok;
}

bool AesCipher::refill() {
    for (std::size_t i = 0; i < kStreamBlocks; ++i) {
        uint8_t* block = counters_.data() + i * platform::kAesBlockSize;
        put64(block, counter_++);
        std::memset(block + 8, 0, platform::kAesBlockSize - 8);
    }
    stream_used_ = 0;
    return blocks_.encrypt(counters_.data(), stream_.data(), kStreamBlocks);
}

bool AesCipher::apply_stream(uint8_t* bytes, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
        if (stream_used_ == kStreamSize && !refill()) return false;
        const std::size_t n = std::min(count - done, kStreamSize - stream_used_);
        const uint8_t* stream = stream_.data() + stream_used_;
        for (std::size_t i = 0; i < n; ++i) bytes[done + i] ^= stream[i];
        stream_used_ += n;
        done += n;
    }
    return true;
}

bool AesCipher::encrypt(uint8_t* bytes, std::size_t count) {
    return apply_stream(bytes, count) && mac_.update(bytes, count);
}

bool AesCipher::decrypt(uint8_t* bytes, std::size_t count) {
    return mac_.update(bytes, count) && apply_stream(bytes, count);
}

bool AesCipher::finish(uint8_t code[kAesCodeSize]) {
    std::array<uint8_t, platform::kSha1Size> full{};
    if (!mac_.finish(full)) return false;
    std::memcpy(code, full.data(), kAesCodeSize);
    return true;
}

}  // namespace tovik
