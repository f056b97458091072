// Archives as the tests create them: the password as text (null or empty:
// none) with its encryption, and the tests' hooks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "zip/archive.h"

namespace tovik::test {

// The ways the tests protect an archive's entries, for tables of cases.
struct ProtectionKind {
    const char* what;
    const char* password;
    Encryption encryption;
    // What an entry's data begins with before its compressed bytes.
    uint64_t prefix;
};
inline constexpr ProtectionKind kPlain{"no password", nullptr, Encryption::zip_crypto, 0};
inline constexpr ProtectionKind kZipCrypto{"traditional encryption", "secret", Encryption::zip_crypto, 12};
inline constexpr ProtectionKind kAes{"AES", "secret", Encryption::aes256, 18};

inline std::optional<Protection> protection_of(const char* password, Encryption encryption = Encryption::zip_crypto) {
    if (password == nullptr || password[0] == '\0') return std::nullopt;
    return Protection{password, encryption};
}

// Null when the archive file could not be created.
inline std::unique_ptr<Archive> create_archive(const std::string& path, const char* password,
                                               Encryption encryption = Encryption::zip_crypto,
                                               ArchiveHooks hooks = {}) {
    // Built whole: GCC 12 takes an optional's assignment for a read of what
    // it replaces, and warns.
    ArchiveOptions options{.protection = protection_of(password, encryption), .hooks = std::move(hooks)};
    auto archive = std::make_unique<Archive>(platform::current(), platform::current(), std::move(options));
    if (archive->create(path) != ArchiveResult::ok) return nullptr;
    return archive;
}

}  // namespace tovik::test
