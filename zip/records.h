// The zip records as the writer makes them: the format's sizes, versions,
// flags and methods, the entry's values for its headers, and the writers of
// the local header, the data descriptor, the central header and the end
// records.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

struct ArchiveWriter;

inline constexpr uint32_t kLocalHeaderFixedSize = 30;
inline constexpr uint32_t kCentralHeaderFixedSize = 46;
inline constexpr uint32_t kDataDescriptorSize = 16;
inline constexpr uint32_t kEndRecordSize = 22;
inline constexpr uint32_t kLocalExtraSize = 17;
inline constexpr uint32_t kCentralExtraSize = 9;
inline constexpr uint16_t kVersionMadeBy = 0x0B17;

// The records that readers find from the archive's end, as the writer writes
// them and the readers in this project look for them.
inline constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr uint32_t kEndRecordSignature = 0x06054B50;
inline constexpr uint32_t kZip64EndRecordSignature = 0x06064B50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
// The end record's signature as it stands in the file.
inline constexpr std::string_view kEndRecordSignatureBytes{"PK\x05\x06", 4};
// The longest archive comment: its length is a 16-bit field.
inline constexpr std::size_t kMaxCommentLength = 0xFFFF;
inline constexpr uint16_t kVersionNeeded = 20;

// The zip64 extensions, written only where a value does not fit its classic
// field: a size or offset of 0xFFFFFFFF or more, 0xFFFF entries or more
// (and the end record's, where the directory ends like its locator).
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
// The deflate options, for readers: levels 8 and 9, and levels 1 and 2.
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

// The extended-timestamp extra fields of the local and central headers.
void set_timestamp_extras(EntryRecord& record, int64_t mtime, int64_t atime, int64_t ctime);
// Makes the entry AES-encrypted: its AES extra fields, after the timestamps.
void set_aes_extras(EntryRecord& record);
// The complete entry as the central directory keeps it.
CentralEntry central_entry_of(const EntryRecord& record, const char* stored_name);

// The writers put a record at the file position, in one write; false when it
// was not all written. None moves write_pos: the caller adds the record's
// size.
bool write_local_header(ArchiveWriter& writer, const EntryRecord& record);
bool write_data_descriptor(ArchiveWriter& writer, const EntryRecord& record);
// Appends the entry's central header to `directory`, bytes that the caller
// writes: the central directory goes out in a few large writes, not in one
// per entry.
void append_central_header(std::vector<uint8_t>& directory, const CentralEntry& entry);
// Length of all the central header's extra fields.
uint32_t central_extra_size(const CentralEntry& entry);
// Whether the central directory, whose bytes up to here end with a whole
// central header, ends in bytes that begin as a zip64 end locator does: a
// name may hold any bytes, and readers look for a locator just before the
// end record.
bool ends_like_locator(std::span<const uint8_t> directory);
// The end record, preceded by the zip64 end record and its locator when a
// value does not fit, or when the directory ends like a locator (readers
// then find a real one); writes them at writer.write_pos and returns the
// bytes written (0 on failure).
uint32_t write_end_records(ArchiveWriter& writer, uint64_t entry_count, uint64_t directory_size,
                           uint64_t directory_offset, bool directory_ends_like_locator);

}  // namespace tovik
