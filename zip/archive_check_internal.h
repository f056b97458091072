// Inside the archive check: the problems it reports, word for word.
#pragma once

#include <cstdint>

#include "zip/archive_check.h"

namespace tovik::check_problem {

// Fixed wording for each problem, with no room for an entry's name or an offset. The groups narrow
// from the archive as a whole, through its end records and list of entries, to one entry's
// headers, password and data.
inline constexpr const char* kCannotOpen = "the archive cannot be opened";
inline constexpr const char* kCannotRead = "the archive cannot be read";
inline constexpr const char* kCryptoFailed = "the system's cryptography failed";

inline constexpr const char* kEndsEarly = "the archive ends early";
inline constexpr const char* kEndRecord = "the end of the central directory is damaged";
inline constexpr const char* kDirectory = "the central directory is damaged";

// The writer lists entries in the central directory in order of addition, and an abandoned entry
// gets no record there.
inline constexpr const char* kMissing = "the entry is missing";
inline constexpr const char* kNotAdded = "the archive holds an entry that the backup did not add";
inline constexpr const char* kOutOfOrder = "the entry is out of order";
inline constexpr const char* kRenamed = "the central directory has another name in its place";

inline constexpr const char* kEncryption = "the entry is not encrypted as the backup's entries are";
inline constexpr const char* kMethod = "the entry's compression method is unknown";
inline constexpr const char* kLocalHeader = "the local header is damaged";
inline constexpr const char* kLocalDiffers = "the local header differs from the central directory";
// The writer puts a descriptor after encrypted entries or when the output cannot seek; otherwise
// it rewrites the local header.
inline constexpr const char* kDescriptor = "the data descriptor differs from the central directory";

inline constexpr const char* kPasswordCheck = "the encryption header does not match the password";
inline constexpr const char* kAesVerifier = "the password's verifier does not match";
// AES entries record a CRC of 0, so this code vouches for their content instead.
inline constexpr const char* kAesCode = "the password's authentication code does not match";

inline constexpr const char* kCompressed = "the compressed data is damaged";
// The recorded size also counts the bytes that encryption adds around the data.
inline constexpr const char* kCompressedSize = "the compressed data does not fill its recorded size";
inline constexpr const char* kSize = "the data's size does not match its record";
inline constexpr const char* kChecksum = "the data does not match its checksum";

}  // namespace tovik::check_problem

namespace tovik {

// The check reads the file in blocks of this size, aligned to it.
inline constexpr uint32_t kCheckBlockSize = 1u << 20;

}  // namespace tovik
