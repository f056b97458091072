#include "zip/src/entry_maker.h"
#include "zip/src/entry_maker_internal.h"

#include <cstring>

#include "zip/src/crc32.h"
#include "zip/src/records.h"

namespace tovik {

namespace {

constexpr int kLevel = 8;

// The deflate option bits that tell readers how hard the data was compressed.
constexpr uint16_t option_flags_for_level(int level) {
    if (level <= 2) return kFlagFastCompression;
    if (level >= 8) return kFlagMaximumCompression;
    return 0;
}

// Every byte of an entry's data goes to the sink through here.
uint32_t put_to_sink(EntryMaker& maker, const uint8_t* bytes, uint32_t count) {
    const uint32_t taken = maker.sink(maker.sink_owner, bytes, count);
    if (maker.tracking_written) maker.written_crc = crc32_extend(maker.written_crc, bytes, taken);
    return taken;
}

int32_t read_for_compressor(void* owner, uint8_t* buffer, uint32_t count) {
    auto& maker = *static_cast<EntryMaker*>(owner);
    // Once output is lost the entry has failed; reading on would only waste time.
    if (maker.output_lost) return 0;
    return static_cast<int32_t>(read_source(maker.source, buffer, count));
}

void write_compressed(void* owner, const uint8_t* bytes, uint32_t* count) {
    if (*count == 0) return;
    auto& maker = *static_cast<EntryMaker*>(owner);
    // Only a complete write consumes the buffer; anything less leaves the
    // count standing, which fails the entry instead of hiding a broken stream.
    if (hand_to_sink(maker, bytes, *count) == *count) {
        maker.entry_data_size += *count;
        *count = 0;
    } else {
        maker.output_lost = true;
    }
}

ArchiveResult deflate_data(EntryMaker& maker, DataOutcome& made) {
    const DeflateResult result = maker.compress != nullptr && *maker.compress
                                     ? (*maker.compress)(maker, made.option_flags)
                                     : compress_with_compressor(maker, made.option_flags);
    // A flush that could not write fails a check of the compressor too; what
    // failed is the write.
    if (maker.output_lost) return ArchiveResult::write_failed;
    if (result.error == nullptr) return ArchiveResult::ok;
    made.compressor_check = result.error;
    return ArchiveResult::compressor_failed;
}

bool hand_over_deflated(void* owner, const uint8_t* bytes, uint32_t count) {
    auto& maker = *static_cast<EntryMaker*>(owner);
    if (hand_to_sink(maker, bytes, count) != count) {
        maker.output_lost = true;
        return false;
    }
    maker.entry_data_size += count;
    return true;
}

// Reads the file beside what the earlier entry holds, byte for byte, and
// hands the entry's deflated bytes on as they are read. The file is the
// only witness: its bytes must be the entry's, every one, to the end of
// both. Anything else gives the take-over up (`refused`), and what was
// handed on is then no entry's data.
ArchiveResult take_over_data(EntryMaker& maker, DataOutcome& made) {
    EarlierEntry& earlier = *maker.earlier;
    // The data is the compressor's, at its level.
    made.option_flags = option_flags_for_level(kLevel);
    for (;;) {
        const uint32_t n = read_source(maker.source, maker.io_buffer, kIoBufferSize);
        if (n == 0) break;
        if (!earlier.read(maker.earlier_buffer, n, hand_over_deflated, &maker) ||
            std::memcmp(maker.earlier_buffer, maker.io_buffer, n) != 0) {
            if (maker.output_lost) return ArchiveResult::write_failed;
            made.taken_over_refused = true;
            return ArchiveResult::ok;
        }
    }
    // A file that failed or changed while it was read fails its entry, as a
    // compressed one would; what the entry holds has no say in that.
    if (maker.source.read_failed || maker.source.changed) return ArchiveResult::ok;
    if (!earlier.finish(hand_over_deflated, &maker)) {
        if (maker.output_lost) return ArchiveResult::write_failed;
        made.taken_over_refused = true;
        return ArchiveResult::ok;
    }
    made.taken_over = true;
    return ArchiveResult::ok;
}

ArchiveResult store_data(EntryMaker& maker) {
    for (;;) {
        const uint32_t n = read_source(maker.source, maker.io_buffer, kIoBufferSize);
        if (n == 0) return ArchiveResult::ok;
        if (hand_to_sink(maker, maker.io_buffer, n) < n) return ArchiveResult::write_failed;
        maker.entry_data_size += n;
    }
}

// What goes before an encrypted entry's data; false when it could not be made
// or written.
bool begin_encryption(EntryMaker& maker, const uint8_t* random) {
    if (maker.protection->encryption == Encryption::aes256) {
        if (!maker.aes) maker.aes = std::make_unique<AesCipher>();
        uint8_t prefix[kAesSaltSize + kAesVerifierSize];
        if (!maker.aes->begin(maker.protection->password, random, prefix)) return false;
        return put_to_sink(maker, prefix, sizeof prefix) == sizeof prefix;
    }
    maker.zip_cipher.begin(maker.protection->password);
    // The check byte is the time's high byte: the CRC that readers would
    // otherwise compare is not known before the data.
    uint8_t header[kEncryptionHeaderSize];
    maker.zip_cipher.make_header(random, static_cast<uint8_t>(maker.source.info.dos_datetime >> 8), header);
    return put_to_sink(maker, header, kEncryptionHeaderSize) == kEncryptionHeaderSize;
}

// What follows an encrypted entry's data: AES's authentication code.
bool end_encryption(EntryMaker& maker) {
    if (maker.protection->encryption != Encryption::aes256) return true;
    uint8_t code[kAesCodeSize];
    if (!maker.aes->finish(code)) return false;
    return put_to_sink(maker, code, kAesCodeSize) == kAesCodeSize;
}

}  // namespace

DeflateResult compress_with_compressor(EntryMaker& maker, uint16_t& option_flags) {
    if (!maker.compressor) maker.compressor = std::make_unique<Compressor>();
    // write_compressed counts the bytes that reached the sink in
    // entry_data_size, in 64 bits; the compressor's own count is 32 bits wide.
    option_flags = option_flags_for_level(kLevel);
    return maker.compressor->compress(kLevel, &maker, read_for_compressor, write_compressed, maker.io_buffer,
                                      kIoBufferSize);
}

uint32_t hand_to_sink(EntryMaker& maker, const uint8_t* bytes, uint32_t count) {
    if (maker.encrypting && count != 0) {
        if (maker.scratch_capacity < count) {
            maker.scratch = std::make_unique<uint8_t[]>(count);
            maker.scratch_capacity = count;
        }
        uint8_t* scratch = maker.scratch.get();
        std::memcpy(scratch, bytes, count);
        if (maker.protection->encryption == Encryption::aes256) {
            // A cipher that fails takes nothing, which fails the entry.
            if (!maker.aes->encrypt(scratch, count)) return 0;
        } else {
            maker.zip_cipher.encrypt(scratch, count);
        }
        bytes = scratch;
    }
    return put_to_sink(maker, bytes, count);
}

DataOutcome make_entry_data(EntryMaker& maker, uint16_t method, const uint8_t* random) {
    maker.entry_data_size = 0;
    maker.output_lost = false;
    maker.tracking_written = maker.earlier != nullptr;
    maker.written_crc = 0;
    DataOutcome made;
    if (random != nullptr && !begin_encryption(maker, random)) {
        made.result = ArchiveResult::write_failed;
    } else {
        maker.encrypting = random != nullptr;
        if (method != kMethodDeflated) {
            made.result = store_data(maker);
        } else if (maker.earlier) {
            made.result = take_over_data(maker, made);
        } else {
            made.result = deflate_data(maker, made);
        }
        maker.encrypting = false;
        if (made.result == ArchiveResult::ok && !made.taken_over_refused && random != nullptr &&
            !end_encryption(maker)) {
            made.result = ArchiveResult::write_failed;
        }
    }
    if (maker.earlier) maker.spare_earlier = std::move(maker.earlier);
    made.written_crc = maker.written_crc;
    if (made.result == ArchiveResult::ok && !made.taken_over_refused) check_source_end(maker.source);
    made.read_failed = maker.source.read_failed;
    made.changed = maker.source.changed;
    made.crc = maker.source.crc;
    made.bytes_read = maker.source.bytes_read;
    made.written = (random != nullptr ? encryption_overhead(maker.protection->encryption) : 0) + maker.entry_data_size;
    return made;
}

}  // namespace tovik
