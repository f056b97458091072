// Everything written to the archive file passes through here; an encrypted
// entry's data is enciphered on the way, with traditional zip encryption or
// with AES.
#include <cstring>

#include "zip/crc32.h"
#include "zip/writer.h"

namespace tovik {

namespace {

// Enciphers in place: each byte takes the key stream byte of the keys as they
// stand, then the keys advance with the plain byte.
void encipher(EntryProducer& producer, uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t plain = bytes[i];
        const uint8_t k = key_stream_byte(producer);
        advance_keys(producer, plain);
        bytes[i] = plain ^ k;
    }
}

}  // namespace

ResultCode create_output(ArchiveWriter& writer, const char* file_name) {
    if (writer.output != platform::kNoFile || writer.write_pos != 0 || writer.error != RESULT_OK || writer.ended) {
        return RESULT_NOT_INITIALISED;
    }
    const platform::FileHandle file = platform::current().create_output_file(file_name);
    if (file == platform::kNoFile) return RESULT_OPEN_FAILED;
    writer.output = file;
    writer.owns_output = true;
    writer.seekable = true;
    return RESULT_OK;
}

uint32_t archive_write(ArchiveWriter& writer, const uint8_t* bytes, uint32_t count) {
    if (writer.output == platform::kNoFile) {
        writer.error = RESULT_NOT_INITIALISED;
        return 0;
    }
    if (count == 0) return 0;
    return platform::current().write_file(writer.output, bytes, count);
}

bool archive_seek(ArchiveWriter& writer, uint64_t offset) {
    if (!writer.seekable) {
        writer.error = RESULT_NOT_SEEKABLE;
        return false;
    }
    if (writer.output == platform::kNoFile) {
        writer.error = RESULT_NOT_INITIALISED;
        return false;
    }
    return platform::current().seek_file(writer.output, offset);
}

uint32_t archive_sink(void* writer, const uint8_t* bytes, uint32_t count) {
    return archive_write(*static_cast<ArchiveWriter*>(writer), bytes, count);
}

uint32_t produce_write(EntryProducer& producer, const uint8_t* bytes, uint32_t count) {
    if (producer.encrypting && count != 0) {
        if (producer.scratch_capacity < count) {
            producer.scratch = std::make_unique<uint8_t[]>(count);
            producer.scratch_capacity = count;
        }
        uint8_t* scratch = producer.scratch.get();
        std::memcpy(scratch, bytes, count);
        if (producer.encryption == Encryption::aes256) {
            // A cipher that fails takes nothing, which fails the entry.
            if (!producer.aes->encrypt(scratch, count)) return 0;
        } else {
            encipher(producer, scratch, count);
        }
        bytes = scratch;
    }
    return producer.sink(producer.sink_owner, bytes, count);
}

void flush_callback(void* owner, const uint8_t* bytes, uint32_t* count) {
    if (*count == 0) return;
    auto& producer = *static_cast<EntryProducer*>(owner);
    // Only a complete write consumes the buffer; anything less leaves the
    // count standing, which fails the entry instead of hiding a broken stream.
    if (produce_write(producer, bytes, *count) == *count) {
        producer.entry_data_size += *count;
        *count = 0;
    } else {
        producer.output_lost = true;
    }
}

void init_keys(EntryProducer& producer) {
    producer.cipher_keys[0] = 0x12345678;
    producer.cipher_keys[1] = 0x23456789;
    producer.cipher_keys[2] = 0x34567890;
    if (producer.password == nullptr || !*producer.password) return;
    for (const char c : **producer.password) advance_keys(producer, static_cast<uint8_t>(c));
}

bool draw_encryption_random(Encryption encryption, uint8_t random[kMaxEncryptionRandomSize]) {
    // Unpredictable bytes: known ones would give eleven bytes of known plain
    // text against a traditional password, and an AES salt that repeats
    // would give two entries the same key stream.
    return platform::current().random_bytes(random, encryption_random_size(encryption));
}

void make_encryption_header(EntryProducer& producer, const uint8_t random[kEncryptionHeaderSize - 1],
                            uint32_t dos_datetime, uint8_t header[kEncryptionHeaderSize]) {
    std::memcpy(header, random, kEncryptionHeaderSize - 1);
    header[kEncryptionHeaderSize - 1] = static_cast<uint8_t>(dos_datetime >> 8);
    encipher(producer, header, kEncryptionHeaderSize);
}

}  // namespace tovik
