// Inside the archive writer: the state of one archive being written, the
// entry record, and the operations of the output stream, the records, the
// entry sources and entry addition.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "deflate/deflate.h"
#include "platform/platform.h"
#include "zip/aes_cipher.h"
#include "zip/archive.h"
#include "zip/crc32.h"

namespace tovik {

inline constexpr uint32_t kIoBufferSize = 16384;
inline constexpr uint32_t kEncryptionHeaderSize = 12;
inline constexpr uint32_t kLocalHeaderFixedSize = 30;
inline constexpr uint32_t kCentralHeaderFixedSize = 46;
inline constexpr uint32_t kDataDescriptorSize = 16;
inline constexpr uint32_t kEndRecordSize = 22;
inline constexpr uint32_t kLocalExtraSize = 17;
inline constexpr uint32_t kCentralExtraSize = 9;
inline constexpr uint16_t kVersionMadeBy = 0x0B17;
inline constexpr uint16_t kVersionNeeded = 20;

// The zip64 extensions, written only where a value does not fit its classic
// field: a size or offset of 0xFFFFFFFF or more, 0xFFFF entries or more.
inline constexpr uint16_t kVersionNeededZip64 = 45;
inline constexpr uint64_t kMarker32 = 0xFFFFFFFF;
inline constexpr uint32_t kMarker16 = 0xFFFF;
inline constexpr uint32_t kLocalZip64ExtraSize = 20;  // tag, length, both sizes
inline constexpr uint32_t kZip64DataDescriptorSize = 24;
inline constexpr uint32_t kZip64EndRecordSize = 56;
inline constexpr uint32_t kZip64LocatorSize = 20;
// A file this large at opening gets the zip64 sizes in its local header: the
// header is written before the data, and its size cannot change afterwards.
// The margin below 4 GiB covers what deflate adds to incompressible data.
inline constexpr uint64_t kZip64ReserveSize = kMarker32 - (64u << 20);

inline constexpr uint16_t kFlagEncrypted = 0x0001;
// The deflate options: bit 1 alone for the highest levels, bit 2 alone for
// the fastest.
inline constexpr uint16_t kFlagMaximumCompression = 0x0002;
inline constexpr uint16_t kFlagFastCompression = 0x0004;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagUtf8Name = 0x0800;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;

// AES-encrypted entries name this method in their headers; the real one is in
// the AES extra field, which both headers carry.
inline constexpr uint16_t kMethodAes = 99;
inline constexpr uint16_t kVersionNeededAes = 51;
inline constexpr uint32_t kAesExtraSize = 11;

// The random bytes an encrypted entry draws before its data: traditional
// encryption's header less its check byte, or AES's salt.
inline constexpr uint32_t kMaxEncryptionRandomSize = kAesSaltSize;
constexpr uint32_t encryption_random_size(Encryption encryption) {
    return encryption == Encryption::aes256 ? kAesSaltSize : kEncryptionHeaderSize - 1;
}
// What encryption adds to an entry's data: the header, or AES's salt,
// verifier and authentication code.
constexpr uint32_t encryption_overhead(Encryption encryption) {
    return encryption == Encryption::aes256 ? kAesSaltSize + kAesVerifierSize + kAesCodeSize : kEncryptionHeaderSize;
}

// The entry being added: its local header's values, and the final ones.
struct EntryRecord {
    uint16_t version_needed = kVersionNeeded;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t dos_datetime = 0;
    uint32_t data_crc = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint32_t local_extra_length = kLocalExtraSize;
    uint16_t local_flags = 0;
    uint32_t external_attributes = 0;
    uint64_t local_header_offset = 0;
    // The sizes are in zip64 fields, in the local header (and its data
    // descriptor) and in the central header alike.
    bool zip64_sizes = false;
    // AES-encrypted: the headers name kMethodAes, and `method` goes into the
    // AES extra field, which follows the timestamp in both extras.
    bool aes = false;
    std::array<uint8_t, kLocalExtraSize + kAesExtraSize> local_extra{};
    // The modification time of the central header's timestamp.
    uint32_t central_mtime = 0;
    std::string name;
};

// What the central directory needs of a complete entry, and no more: every
// entry's is held until the archive is closed, so its size is what memory
// grows by with each file. The extra fields are made again from it.
struct CentralEntry {
    uint64_t compressed_size;
    uint64_t uncompressed_size;
    uint64_t local_header_offset;
    // In the writer's name store.
    const char* name;
    uint32_t data_crc;
    uint32_t dos_datetime;
    uint32_t external_attributes;
    uint32_t mtime;
    uint16_t name_length;
    uint16_t flags;
    // The real method; the header of an AES entry names kMethodAes.
    uint16_t method;
    uint16_t version_needed;
    bool zip64_sizes;
    bool aes;
};

// The names of the complete entries, back to back in blocks that never move:
// a name costs its bytes, not an allocation of its own.
struct NameStore {
    std::vector<std::unique_ptr<char[]>> blocks;
    char* next = nullptr;
    std::size_t room = 0;
};
// Copies the name into the store; the copy lives as long as the store.
const char* store_name(NameStore& store, std::string_view name);

struct SourceInfo {
    uint32_t attributes;
    uint64_t size;
    int64_t atime;
    int64_t mtime;
    int64_t ctime;
    uint32_t dos_datetime;
    // The last write time as the system gives it, to see a change while read.
    uint64_t write_time;
};

// Takes `count` produced bytes; returns how many it took (all, unless a
// write failed).
using DataSink = uint32_t (*)(void* owner, const uint8_t* bytes, uint32_t count);

// What makes one entry's data: the source read with a running CRC, the
// compressor, the cipher, and where the bytes go.
// The writer has one whose bytes go straight into the archive; each worker of
// a parallel add has its own, whose bytes wait in memory for their turn.
struct EntryProducer {
    const std::optional<std::string>* password = nullptr;
    Encryption encryption = Encryption::zip_crypto;
    // Set from another thread to stop the entry at its next read.
    const std::atomic<bool>* abort_flag = nullptr;
    // Where the bytes read are counted for the window, when anywhere.
    std::atomic<uint64_t>* bytes_read = nullptr;
    DataSink sink = nullptr;
    void* sink_owner = nullptr;

    platform::FileHandle src_file = platform::kNoFile;
    bool owns_src = false;
    SourceInfo src{};
    uint64_t src_bytes_read = 0;
    uint32_t src_crc = 0;
    // A read failed in mid-file (or Abort cut it short): the entry would hold
    // less than the file.
    bool src_read_failed = false;
    // The file changed while it was read: it ended before its size at
    // opening, grew past it, or shows another size or write time at the end.
    // The entry would hold neither the old file nor the new one.
    bool src_changed = false;

    bool encrypting = false;
    uint32_t cipher_keys[3] = {0, 0, 0};
    std::unique_ptr<AesCipher> aes;
    std::unique_ptr<uint8_t[]> scratch;
    uint32_t scratch_capacity = 0;

    std::unique_ptr<Compressor> compressor;
    // Data bytes that reached the sink, the encryption header not counted.
    uint64_t entry_data_size = 0;
    // A flush of compressed data could not be written: the entry has failed.
    bool output_lost = false;
    uint8_t io_buffer[kIoBufferSize];
};

struct ArchiveWriter {
    std::optional<std::string> password;
    Encryption encryption = Encryption::zip_crypto;
    platform::FileHandle output = platform::kNoFile;
    bool owns_output = false;
    ResultCode error = RESULT_OK;
    // Offset of the next archive byte. Kept in 64 bits so that it stays the
    // true file position; the records hold what their fields can.
    uint64_t write_pos = 0;
    bool seekable = false;
    bool ended = false;
    // A seek failed, so the file position is unknown: nothing more may be
    // written where it happens to be. write_pos then holds where the last
    // complete entry ends, where closing cuts the file and writes the end.
    bool position_lost = false;
    std::deque<CentralEntry> entries;
    NameStore names;
    // Where a header is put together before its one write.
    std::vector<uint8_t> record_buffer;
    const std::atomic<bool>* abort_flag = nullptr;
    std::atomic<uint64_t>* bytes_read = nullptr;
    // Files of this size or more at opening get zip64 sizes in their local
    // header. Tests lower it, to see those headers without gigabytes of data.
    uint64_t zip64_reserve = kZip64ReserveSize;
    // Makes the entries that are added one at a time, into the archive.
    EntryProducer producer;
};

// Output stream and traditional encryption.
ResultCode create_output(ArchiveWriter& writer, const char* file_name);
// Writes record bytes (never enciphered) at the file position.
uint32_t archive_write(ArchiveWriter& writer, const uint8_t* bytes, uint32_t count);
bool archive_seek(ArchiveWriter& writer, uint64_t offset);
// The sink of entries added one at a time: the archive file itself.
uint32_t archive_sink(void* writer, const uint8_t* bytes, uint32_t count);
// Hands an entry's bytes to its sink, enciphered while encrypting; returns
// how many were taken.
uint32_t produce_write(EntryProducer& producer, const uint8_t* bytes, uint32_t count);
void flush_callback(void* producer, const uint8_t* bytes, uint32_t* count);
void init_keys(EntryProducer& producer);
// The two steps of traditional encryption run once per byte of an encrypted
// entry, written and read back: inline, so they cost no call each.
inline void advance_keys(EntryProducer& producer, uint8_t plain) {
    uint32_t* keys = producer.cipher_keys;
    keys[0] = crc_table[(keys[0] ^ plain) & 0xFF] ^ (keys[0] >> 8);
    keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813u + 1;
    keys[2] = crc_table[(keys[2] ^ (keys[1] >> 24)) & 0xFF] ^ (keys[2] >> 8);
}
inline uint8_t key_stream_byte(const EntryProducer& producer) {
    const uint32_t t = (producer.cipher_keys[2] & 0xFFFF) | 2;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}
// The unpredictable bytes of an encrypted entry (encryption_random_size of
// them), from the system's random source; false when that failed.
bool draw_encryption_random(Encryption encryption, uint8_t random[kMaxEncryptionRandomSize]);
// The encryption header from its random part and the check byte (the time's
// high byte), enciphered with keys that init_keys has set.
void make_encryption_header(EntryProducer& producer, const uint8_t random[kEncryptionHeaderSize - 1],
                            uint32_t dos_datetime, uint8_t header[kEncryptionHeaderSize]);

// Records.
// The extended-timestamp extra fields of the local and central headers.
void set_timestamp_extras(EntryRecord& record, int64_t mtime, int64_t atime, int64_t ctime);
// Makes the entry AES-encrypted: its AES extra fields, after the timestamps.
void set_aes_extras(EntryRecord& record);
bool write_local_header(ArchiveWriter& writer, const EntryRecord& record);
bool write_data_descriptor(ArchiveWriter& writer, const EntryRecord& record);
// The complete entry as the central directory keeps it.
CentralEntry central_entry_of(const EntryRecord& record, const char* stored_name);
bool write_central_header(ArchiveWriter& writer, const CentralEntry& entry);
// Length of the central header's zip64 extra field (0 when it needs none).
uint32_t central_zip64_extra_size(const CentralEntry& entry);
// Length of all the central header's extra fields.
uint32_t central_extra_size(const CentralEntry& entry);
// The end record, preceded by the zip64 end record and its locator when a
// value does not fit; writes them at writer.write_pos and returns the bytes
// written (0 on failure).
uint32_t write_end_records(ArchiveWriter& writer, uint64_t entry_count, uint64_t directory_size,
                           uint64_t directory_offset);
struct DosDateTime {
    uint16_t date;
    uint16_t time;
};
DosDateTime filetime_to_dos(uint64_t file_time);
int64_t filetime_to_unix_seconds(uint64_t file_time);

// Entry sources.
ResultCode open_source(EntryProducer& producer, const char* path);
ResultCode query_source_info(platform::FileHandle file, const std::string& path, SourceInfo& info);
uint32_t read_source(EntryProducer& producer, uint8_t* buffer, uint32_t count);
int32_t read_callback(void* producer, uint8_t* buffer, uint32_t count);
// Once the data is read: sets src_changed when the file is no longer what
// was opened (src_read_failed when that cannot be told).
void check_source_end(EntryProducer& producer);
void close_source(EntryProducer& producer);

// Entry addition and closing.
ResultCode add_entry(ArchiveWriter& writer, const char* entry_name, const char* source_path);
ResultCode close_writer(ArchiveWriter& writer);
bool is_precompressed_name(const std::string& name);
// Whether an entry's sizes go into zip64 fields, decided before its data.
bool needs_zip64_sizes(uint16_t method, bool encrypted, uint64_t size_at_opening,
                       uint64_t reserve = kZip64ReserveSize);
ResultCode write_central_directory(ArchiveWriter& writer);

// The steps of entry addition, shared by entries added one at a time and
// those made ahead by workers. An entry's bytes in the archive are the same
// either way: local header, encryption header, data, then the header
// rewritten in place or a data descriptor.
//
// The record's name, method and name flags; BAD_ARGUMENTS when the name
// cannot be stored.
ResultCode name_entry(const char* entry_name, EntryRecord& record);
// What making one entry's data came to, for finish_entry.
struct ProducedEntry {
    // WRITE_FAILED when the sink did not take everything or the compressor
    // or the cipher failed, else OK.
    ResultCode result = RESULT_OK;
    // A read failed in mid-file, or Abort cut the entry short.
    bool read_failed = false;
    // The source changed while it was read (SIZE_MISMATCH).
    bool changed = false;
    uint32_t crc = 0;
    uint64_t bytes_read = 0;
    // Bytes after the local header: the data and what encryption adds.
    uint64_t written = 0;
    // The deflate option bits of the level the data was compressed at.
    uint16_t option_flags = 0;
};
// Makes the entry's data: the encryption header or AES's salt and verifier
// (when `random` is given), then the data, compressed or stored, then AES's
// authentication code, all through the producer's sink. The source must be
// open.
ProducedEntry produce_entry(EntryProducer& producer, uint16_t method, const uint8_t* random);
// Fills the record from the opened source and writes its local header at the
// file position; returns the compressed size that the header announces.
ResultCode begin_entry(ArchiveWriter& writer, const SourceInfo& source, EntryRecord& record, bool encrypted,
                       uint64_t& provisional_size);
// After the data, which `made` tells of: write_pos moves past it, and a
// failed entry gives its place back; otherwise the final CRC and sizes go
// into the header or a descriptor, and the record is kept for the central
// directory.
ResultCode finish_entry(ArchiveWriter& writer, EntryRecord& record, uint64_t provisional_size, bool encrypted,
                        const ProducedEntry& made);
// archive_add_files with up to `workers` worker threads; the entries ahead
// of the one being written hold at most about `ahead_budget` bytes in memory.
// Workers that the system refuses to start are done without; false when not
// one could start, and nothing was added.
inline constexpr uint64_t kAheadBudget = 32u << 20;
bool add_files_in_parallel(ArchiveWriter& writer, const std::vector<std::string>& paths, unsigned workers,
                           uint64_t ahead_budget, const std::function<bool(std::size_t, ResultCode)>& added);
// Records that the file position is unknown since a seek failed, and that
// the archive's good part ends at `good_end`; returns RESULT_NOT_SEEKABLE.
ResultCode lose_position(ArchiveWriter& writer, uint64_t good_end);
// Starts a worker thread of a parallel add, or throws std::system_error as
// std::thread does when the system refuses one. Tests replace it.
using WorkerStarter = std::function<std::thread(std::function<void()> body)>;
extern WorkerStarter start_worker;
// A failed entry gives its place back (see entry_add.cpp); returns `code`,
// or the archive's own failure when the place could not be given back.
ResultCode abandon_entry(ArchiveWriter& writer, const EntryRecord& record, ResultCode code);

}  // namespace tovik
