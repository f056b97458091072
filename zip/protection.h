// How a password protects an archive's entries: traditional zip encryption,
// which every reader knows but which is weak, or AES-256 (the format's AES
// extension, AE-2), which strong readers open.
#pragma once

namespace tovik {

enum class Encryption { zip_crypto, aes256 };

}  // namespace tovik
