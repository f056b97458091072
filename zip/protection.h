// How a password protects an archive's entries: traditional zip encryption,
// which every reader knows but which is weak, or AES-256 (the format's AES
// extension, AE-2), which strong readers open. The one form in which the
// password travels from the settings to the ciphers and to the check.
#pragma once

#include <string>

namespace tovik {

enum class Encryption { zip_crypto, aes256 };

struct Protection {
    // Never empty where it protects anything: an empty password is no
    // protection, and the writer and the check take it for none.
    std::string password;
    Encryption encryption = Encryption::zip_crypto;
};

}  // namespace tovik
