// Archives as the tests create them: the password as text (null or empty:
// none) with its encryption, and the tests' hooks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/entry_naming.h"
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

// The name that a backup gives the file at `path` (the writer takes it as
// it is), for the tests that add files under their paths.
inline std::string backed_up_name(const std::string& path) { return stored_entry_name(path); }
inline std::vector<std::string> backed_up_names(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const std::string& path : paths) names.push_back(backed_up_name(path));
    return names;
}

}  // namespace tovik::test
