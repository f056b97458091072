// The zip records as the writer makes them: the entry's values for its
// headers, and the writers of the local header, the data descriptor, the
// central header and the end records.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zip/record_layout.h"

namespace tovik {

struct ArchiveWriter;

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
    // The data was taken over from an earlier archive: the CRC-32 of its
    // bytes as written, for reading back. In what was padding.
    bool taken_over;
    uint32_t written_crc;
};
static_assert(sizeof(void*) != 8 || sizeof(CentralEntry) == 64, "an entry's record grows every run's memory");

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
