// Making one entry's data: the source read with a running CRC, compressed or
// stored, enciphered when a password is set, and handed to a sink. The writer
// has one maker whose bytes go straight into the archive; each worker of a
// parallel add has its own, whose bytes wait in memory for their turn.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "deflate/deflate.h"
#include "zip/aes_cipher.h"
#include "zip/archive.h"
#include "zip/protection.h"
#include "zip/earlier_archive.h"
#include "zip/src/entry_source.h"
#include "zip/traditional_cipher.h"

namespace tovik {

inline constexpr uint32_t kIoBufferSize = 16384;

// The random bytes an encrypted entry draws before its data: traditional
// encryption's header less its check byte, or AES's salt.
inline constexpr uint32_t kMaxEncryptionRandomSize = kAesSaltSize;
constexpr uint32_t encryption_random_size(Encryption encryption) {
    return encryption == Encryption::aes256 ? kAesSaltSize : kEncryptionRandomSize;
}
// What encryption adds to an entry's data: the header, or AES's salt,
// verifier and authentication code.
constexpr uint32_t encryption_overhead(Encryption encryption) {
    return encryption == Encryption::aes256 ? kAesSaltSize + kAesVerifierSize + kAesCodeSize : kEncryptionHeaderSize;
}

// Takes `count` produced bytes; returns how many it took (all, unless a
// write failed).
using DataSink = uint32_t (*)(void* owner, const uint8_t* bytes, uint32_t count);

struct EntryMaker {
    // The writer's, while it encrypts; null: no entry is encrypted.
    const Protection* protection = nullptr;
    // The writer's hook in place of the compressor; empty: the compressor.
    const CompressEntry* compress = nullptr;
    DataSink sink = nullptr;
    void* sink_owner = nullptr;

    EntrySource source;

    bool encrypting = false;
    TraditionalCipher zip_cipher;
    std::unique_ptr<AesCipher> aes;
    std::unique_ptr<uint8_t[]> scratch;
    uint32_t scratch_capacity = 0;

    std::unique_ptr<Compressor> compressor;
    // The earlier archive's entry of the same name, while its data may be
    // taken over for this entry's; null: the data is compressed.
    std::unique_ptr<EarlierEntry> earlier;
    // An earlier entry done with, whose buffers the next one found takes.
    std::unique_ptr<EarlierEntry> spare_earlier;
    // Data bytes that reached the sink, the encryption header not counted.
    uint64_t entry_data_size = 0;
    // A flush of compressed data could not be written: the entry has failed.
    bool output_lost = false;
    // While the data is taken over: the CRC-32 of every byte that reached
    // the sink, for reading back.
    bool tracking_written = false;
    uint32_t written_crc = 0;
    uint8_t io_buffer[kIoBufferSize];
    // What the earlier entry holds, beside the file's bytes in io_buffer.
    uint8_t earlier_buffer[kIoBufferSize];
};

// What making one entry's data came to, for finish_entry.
struct DataOutcome {
    // write_failed when the sink did not take everything or the cipher
    // failed; compressor_failed when a consistency check of the compressor
    // failed; else ok.
    ArchiveResult result = ArchiveResult::ok;
    // With compressor_failed: the text of the check that failed.
    const char* compressor_check = nullptr;
    // A read failed in mid-file, or Abort cut the entry short.
    bool read_failed = false;
    // The source changed while it was read (changed_while_read).
    bool changed = false;
    uint32_t crc = 0;
    uint64_t bytes_read = 0;
    // Bytes after the local header: the data and what encryption adds.
    uint64_t written = 0;
    // The compressor's option bits for the flags.
    uint16_t option_flags = 0;
    // The data was taken over from the earlier archive; the CRC-32 of all
    // that reached the sink.
    bool taken_over = false;
    uint32_t written_crc = 0;
    // Taking the earlier entry's data over was begun and given up: the file
    // is not what the entry holds, or the entry could not be read whole.
    // What reached the sink is no entry's data; the entry is made again,
    // compressed.
    bool taken_over_refused = false;
};

// Makes the entry's data: the encryption header or AES's salt and verifier
// (when `random` is given), then the data, compressed or stored, then AES's
// authentication code, all through the maker's sink. The source must be
// open. With an earlier entry, its data is taken over instead of compressed
// when the file proves to hold what it holds.
DataOutcome make_entry_data(EntryMaker& maker, uint16_t method, const uint8_t* random);

}  // namespace tovik
