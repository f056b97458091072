// The zip records, byte by byte.
#include "zip/src/records.h"

#include <initializer_list>
#include <utility>
#include <vector>

#include "zip/src/archive_writer.h"
#include "zip/bytes.h"
#include "zip/src/output_stream.h"

namespace tovik {

namespace {

// A classic 32-bit field: the value, or the marker that sends readers to the
// zip64 field.
uint32_t field32(uint64_t value, bool in_zip64) {
    return in_zip64 ? static_cast<uint32_t>(kMarker32) : static_cast<uint32_t>(value);
}

// Writes `count` bytes (nothing for an empty part); false on a short write.
bool write_part(ArchiveWriter& writer, const void* bytes, uint32_t count) {
    return count == 0 || archive_write(writer, static_cast<const uint8_t*>(bytes), count) == count;
}

using RecordParts = std::initializer_list<std::pair<const void*, std::size_t>>;

void append_parts(std::vector<uint8_t>& out, RecordParts parts) {
    for (const auto& [bytes, count] : parts) {
        const auto* first = static_cast<const uint8_t*>(bytes);
        out.insert(out.end(), first, first + count);
    }
}

// A header's parts gathered into one write: one call to the system per
// record, not one per field group.
bool write_record(ArchiveWriter& writer, RecordParts parts) {
    std::vector<uint8_t>& record = writer.record_buffer;
    record.clear();
    append_parts(record, parts);
    return write_part(writer, record.data(), static_cast<uint32_t>(record.size()));
}

// The extended timestamp: tag, data length, flags (all three times), then the
// times as 32-bit seconds since 1970; the central copy has the modification
// time alone.
constexpr uint8_t kAllThreeTimes = 0x07;

void put_central_timestamp(uint8_t* field, uint32_t mtime) {
    put16(field, kTimestampTag);
    put16(field + 2, kCentralExtraSize - 4);
    field[4] = kAllThreeTimes;
    put32(field + 5, mtime);
}

// The AES extra field: tag, data length, the AE-2 form, the vendor "AE", the
// key strength (3: 256 bits), then the real compression method.
void put_aes_field(uint8_t* field, uint16_t method) {
    put16(field, kAesTag);
    put16(field + 2, kAesExtraSize - 4);
    put16(field + 4, kAesForm);
    field[6] = 'A';
    field[7] = 'E';
    field[8] = kAesStrength256;
    put16(field + 9, method);
}

// Length of the central header's zip64 extra field (0 when it needs none).
uint32_t central_zip64_extra_size(const CentralEntry& e) {
    const uint32_t values = (e.zip64_sizes ? 2 : 0) + (e.local_header_offset >= kMarker32 ? 1 : 0);
    return values == 0 ? 0 : 4 + 8 * values;
}

}  // namespace

void set_timestamp_extras(EntryRecord& record, int64_t mtime, int64_t atime, int64_t ctime) {
    uint8_t* local = record.local_extra.data();
    put16(local, kTimestampTag);
    put16(local + 2, kLocalExtraSize - 4);
    local[4] = kAllThreeTimes;
    put32(local + 5, static_cast<uint32_t>(mtime));
    put32(local + 9, static_cast<uint32_t>(atime));
    put32(local + 13, static_cast<uint32_t>(ctime));
    record.central_mtime = static_cast<uint32_t>(mtime);
}

void set_aes_extras(EntryRecord& record) {
    put_aes_field(record.local_extra.data() + kLocalExtraSize, record.method);
    record.local_extra_length += kAesExtraSize;
    record.aes = true;
}

CentralEntry central_entry_of(const EntryRecord& r, const char* stored_name) {
    return {r.compressed_size,
            r.uncompressed_size,
            r.local_header_offset,
            stored_name,
            r.data_crc,
            r.dos_datetime,
            r.external_attributes,
            r.central_mtime,
            static_cast<uint16_t>(r.name.size()),
            r.flags,
            r.method,
            r.version_needed,
            r.zip64_sizes,
            r.aes,
            false,
            0};
}

bool write_local_header(ArchiveWriter& writer, const EntryRecord& r) {
    uint8_t h[kLocalHeaderFixedSize];
    put32(h + 0, kLocalHeaderSignature);
    put16(h + 4, r.version_needed);
    put16(h + 6, r.local_flags);
    put16(h + 8, r.aes ? kMethodAes : r.method);
    put16(h + 10, r.dos_datetime & 0xFFFF);
    put16(h + 12, r.dos_datetime >> 16);
    put32(h + 14, r.data_crc);
    put32(h + 18, field32(r.compressed_size, r.zip64_sizes));
    put32(h + 22, field32(r.uncompressed_size, r.zip64_sizes));
    put16(h + 26, static_cast<uint32_t>(r.name.size()));
    put16(h + 28, r.local_extra_length);
    // A local zip64 field holds both sizes, uncompressed first.
    uint8_t zip64[kLocalZip64ExtraSize];
    put16(zip64, kZip64ExtraTag);
    put16(zip64 + 2, kLocalZip64ExtraSize - 4);
    put64(zip64 + 4, r.uncompressed_size);
    put64(zip64 + 12, r.compressed_size);
    // The timestamp, and the AES field after it when there is one.
    const uint32_t timestamp_length = r.local_extra_length - (r.zip64_sizes ? kLocalZip64ExtraSize : 0);
    return write_record(writer, {{h, sizeof h},
                                 {r.name.data(), r.name.size()},
                                 {zip64, r.zip64_sizes ? sizeof zip64 : 0},
                                 {r.local_extra.data(), timestamp_length}});
}

bool write_data_descriptor(ArchiveWriter& writer, const EntryRecord& r) {
    uint8_t d[kZip64DataDescriptorSize];
    put32(d + 0, kDataDescriptorSignature);
    put32(d + 4, r.data_crc);
    if (r.zip64_sizes) {
        // Readers take 8-byte sizes here when the local header has a zip64 field.
        put64(d + 8, r.compressed_size);
        put64(d + 16, r.uncompressed_size);
        return write_part(writer, d, kZip64DataDescriptorSize);
    }
    put32(d + 8, static_cast<uint32_t>(r.compressed_size));
    put32(d + 12, static_cast<uint32_t>(r.uncompressed_size));
    return write_part(writer, d, kDataDescriptorSize);
}

uint32_t central_extra_size(const CentralEntry& e) {
    return central_zip64_extra_size(e) + kCentralExtraSize + (e.aes ? kAesExtraSize : 0);
}

void append_central_header(std::vector<uint8_t>& directory, const CentralEntry& e) {
    uint8_t h[kCentralHeaderFixedSize];
    put32(h + 0, kCentralHeaderSignature);
    put16(h + 4, kVersionMadeBy);
    put16(h + 6, e.version_needed);
    put16(h + 8, e.flags);
    put16(h + 10, e.aes ? kMethodAes : e.method);
    put16(h + 12, e.dos_datetime & 0xFFFF);
    put16(h + 14, e.dos_datetime >> 16);
    put32(h + 16, e.data_crc);
    const bool offset_in_zip64 = e.local_header_offset >= kMarker32;
    put32(h + 20, field32(e.compressed_size, e.zip64_sizes));
    put32(h + 24, field32(e.uncompressed_size, e.zip64_sizes));
    put16(h + 28, e.name_length);
    put16(h + 30, central_extra_size(e));
    put16(h + 32, 0);  // no comment
    put16(h + 34, 0);  // disk 0
    put16(h + 36, 0);  // no internal attributes
    put32(h + 38, e.external_attributes);
    put32(h + 42, field32(e.local_header_offset, offset_in_zip64));
    // Only the values whose classic field holds the marker, in this order.
    uint8_t zip64[4 + 3 * 8];
    const uint32_t zip64_length = central_zip64_extra_size(e);
    put16(zip64, kZip64ExtraTag);
    put16(zip64 + 2, zip64_length - 4);
    uint8_t* p = zip64 + 4;
    if (e.zip64_sizes) {
        put64(p, e.uncompressed_size);
        put64(p + 8, e.compressed_size);
        p += 16;
    }
    if (offset_in_zip64) put64(p, e.local_header_offset);
    // The timestamp, and the AES field after it when there is one.
    uint8_t extra[kCentralExtraSize + kAesExtraSize];
    put_central_timestamp(extra, e.mtime);
    if (e.aes) put_aes_field(extra + kCentralExtraSize, e.method);
    append_parts(directory, {{h, sizeof h},
                             {e.name, e.name_length},
                             {zip64, zip64_length},
                             {extra, kCentralExtraSize + (e.aes ? kAesExtraSize : 0u)}});
}

bool ends_like_locator(std::span<const uint8_t> directory) {
    return directory.size() >= kZip64LocatorSize &&
           get32(directory.data() + directory.size() - kZip64LocatorSize) == kZip64LocatorSignature;
}

uint32_t write_end_records(ArchiveWriter& writer, uint64_t entry_count, uint64_t directory_size,
                           uint64_t directory_offset, bool directory_ends_like_locator) {
    const bool count_in_zip64 = entry_count >= kMarker16;
    const bool size_in_zip64 = directory_size >= kMarker32;
    const bool offset_in_zip64 = directory_offset >= kMarker32;
    uint32_t written = 0;
    if (count_in_zip64 || size_in_zip64 || offset_in_zip64 || directory_ends_like_locator) {
        uint8_t z[kZip64EndRecordSize + kZip64LocatorSize] = {};
        put32(z + 0, kZip64EndRecordSignature);
        put64(z + 4, kZip64EndRecordSize - 12);  // the size of what follows this field
        put16(z + 12, kVersionMadeBy);
        put16(z + 14, kVersionNeededZip64);
        // Disk numbers (16 to 23) are 0: one disk.
        put64(z + 24, entry_count);
        put64(z + 32, entry_count);
        put64(z + 40, directory_size);
        put64(z + 48, directory_offset);
        uint8_t* locator = z + kZip64EndRecordSize;
        put32(locator + 0, kZip64LocatorSignature);
        put64(locator + 8, writer.write_pos);  // where the zip64 end record starts
        put32(locator + 16, 1);                // disks in all
        if (!write_part(writer, z, sizeof z)) return 0;
        written += sizeof z;
    }
    uint8_t e[kEndRecordSize] = {};
    put32(e + 0, kEndRecordSignature);
    const uint32_t count = count_in_zip64 ? kMarker16 : static_cast<uint32_t>(entry_count);
    put16(e + 8, count);
    put16(e + 10, count);
    put32(e + 12, field32(directory_size, size_in_zip64));
    put32(e + 16, field32(directory_offset, offset_in_zip64));
    const auto comment_size = static_cast<uint32_t>(writer.comment.size());
    put16(e + 20, comment_size);
    if (!write_part(writer, e, sizeof e)) return 0;
    if (comment_size != 0 && !write_part(writer, writer.comment.data(), comment_size)) return 0;
    return written + kEndRecordSize + comment_size;
}

}  // namespace tovik
