// Archives as the tests create them: the password as text (null or empty:
// none) with its encryption, and the tests' hooks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "zip/archive.h"

namespace tovik::test {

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
