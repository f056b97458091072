// Inside the archive writer: the state of one archive being written, the
// entry record, and the operations of the output stream, the records, the
// entry sources and entry addition.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deflate/deflate.h"
#include "platform/platform.h"
#include "zip/archive.h"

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
inline constexpr uint16_t kFlagMaximumCompression = kDeflateOptionMaximum;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagUtf8Name = 0x0800;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;

struct EntryRecord {
    uint16_t version_made_by = kVersionMadeBy;
    uint16_t version_needed = kVersionNeeded;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t dos_datetime = 0;
    uint32_t data_crc = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint32_t local_extra_length = kLocalExtraSize;
    uint32_t central_extra_length = kCentralExtraSize;
    uint32_t comment_length = 0;
    uint16_t disk_start = 0;
    uint16_t internal_attributes = 0;
    uint16_t local_flags = 0;
    uint32_t external_attributes = 0;
    uint64_t local_header_offset = 0;
    // The sizes are in zip64 fields, in the local header (and its data
    // descriptor) and in the central header alike.
    bool zip64_sizes = false;
    std::array<uint8_t, kLocalExtraSize> local_extra{};
    std::array<uint8_t, kCentralExtraSize> central_extra{};
    std::string name;
};

struct ArchiveWriter {
    std::optional<std::string> password;
    platform::FileHandle output = platform::kNoFile;
    bool owns_output = false;
    ResultCode error = RESULT_OK;
    // Offset of the next archive byte. Kept in 64 bits so that it stays the
    // true file position; the records hold what their fields can.
    uint64_t write_pos = 0;
    bool seekable = false;
    bool ended = false;
    bool encrypting = false;
    uint32_t cipher_keys[3] = {0, 0, 0};
    std::unique_ptr<uint8_t[]> scratch;
    uint32_t scratch_capacity = 0;
    std::vector<EntryRecord> entries;
    std::unique_ptr<Compressor> compressor;
    // A flush of compressed data could not be written: the entry has failed.
    bool output_lost = false;
    uint32_t src_attributes = 0;
    int64_t src_atime = 0;
    int64_t src_mtime = 0;
    int64_t src_ctime = 0;
    uint32_t src_dos_datetime = 0;
    uint64_t src_size = 0;
    uint64_t src_bytes_read = 0;
    uint32_t src_crc = 0;
    platform::FileHandle src_file = platform::kNoFile;
    bool owns_src = false;
    // A read failed in mid-file: the entry would hold less than the file.
    bool src_read_failed = false;
    uint64_t entry_data_size = 0;
    // Set from another thread to stop the entry being added at its next read.
    const std::atomic<bool>* abort_flag = nullptr;
    uint8_t io_buffer[kIoBufferSize];
};

// Output stream and traditional encryption.
ResultCode create_output(ArchiveWriter& writer, const char* file_name);
uint32_t archive_write(ArchiveWriter& writer, const uint8_t* bytes, uint32_t count);
bool archive_seek(ArchiveWriter& writer, uint64_t offset);
void flush_callback(void* owner, const uint8_t* bytes, uint32_t* count);
void init_keys(ArchiveWriter& writer);
void advance_keys(ArchiveWriter& writer, uint8_t plain);
uint8_t key_stream_byte(const ArchiveWriter& writer);
// False when the system's random source failed.
bool make_encryption_header(ArchiveWriter& writer, uint32_t dos_datetime, uint8_t header[kEncryptionHeaderSize]);

// Records.
// The extended-timestamp extra fields of the local and central headers.
void set_timestamp_extras(EntryRecord& record, int64_t mtime, int64_t atime, int64_t ctime);
bool write_local_header(ArchiveWriter& writer, const EntryRecord& record);
bool write_data_descriptor(ArchiveWriter& writer, const EntryRecord& record);
bool write_central_header(ArchiveWriter& writer, const EntryRecord& record);
// Length of the central header's zip64 extra field (0 when it needs none).
uint32_t central_zip64_extra_size(const EntryRecord& record);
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
ResultCode open_source(ArchiveWriter& writer, const char* path);
struct SourceInfo {
    uint32_t attributes;
    uint64_t size;
    int64_t atime;
    int64_t mtime;
    int64_t ctime;
    uint32_t dos_datetime;
};
ResultCode query_source_info(platform::FileHandle file, const std::string& path, SourceInfo& info);
uint32_t read_source(ArchiveWriter& writer, uint8_t* buffer, uint32_t count);
int32_t read_callback(void* owner, uint8_t* buffer, uint32_t count);
ResultCode close_source(ArchiveWriter& writer);

// Entry addition and closing.
ResultCode add_entry(ArchiveWriter& writer, const char* entry_name, const char* source_path);
ResultCode close_writer(ArchiveWriter& writer);
bool is_precompressed_name(const std::string& name);
// Whether an entry's sizes go into zip64 fields, decided before its data.
bool needs_zip64_sizes(uint16_t method, bool encrypted, uint64_t size_at_opening);
ResultCode deflate_entry(ArchiveWriter& writer, EntryRecord& record);
ResultCode store_entry(ArchiveWriter& writer);
ResultCode write_central_directory(ArchiveWriter& writer);

}  // namespace tovik
