// One entry of an archive read out: its local header against its central
// one, deciphered, inflated by zlib, and handed on as it comes, never more
// bytes than the central directory declares (an entry that inflates past its
// size is stopped there), then its CRC-32 and, for AES, its authentication
// code checked. The same reading as the archive check's: what it accepts,
// the check accepts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/files.h"
#include "reader/archive_index.h"

namespace tovik {

// Hears an entry's plain bytes in order; false stops the read.
using PlainSink = std::function<bool(const uint8_t* bytes, std::size_t count)>;

struct ExtractResult {
    // intact: every byte was handed on and the entry checks out; damaged:
    // what was handed on must not be used; aborted: the sink or the abort
    // flag stopped it.
    CheckOutcome outcome = CheckOutcome::intact;
    std::string problem;  // as a user reads it
    // The password does not open the entry (its check byte or verifier).
    bool wrong_password = false;
};

// The CRC-32 of more bytes after `crc`, as the reader takes it: to tell
// whether a file on the disk holds what an entry holds.
uint32_t continue_crc(uint32_t crc, const uint8_t* bytes, std::size_t count);

// Reads entries of one archive, one at a time; one per thread, sharing the
// archive's handle (reads are positional).
class EntryExtractor {
public:
    EntryExtractor(platform::Files& os, platform::FileHandle file, const ArchiveIndex& index,
                   std::optional<std::string> password, const std::atomic<bool>* abort = nullptr);
    ~EntryExtractor();
    EntryExtractor(const EntryExtractor&) = delete;
    EntryExtractor& operator=(const EntryExtractor&) = delete;

    ExtractResult extract(const ArchiveEntry& entry, const PlainSink& sink);

    // Whether the password opens this encrypted entry, reading no more of
    // it than what precedes its data.
    bool password_opens(const ArchiveEntry& entry);

private:
    struct Readers;
    std::unique_ptr<Readers> readers_;
};

}  // namespace tovik
