// Reads back what the writer put into an archive file: the local headers as
// they stand, the central directory, the end records, and the zip64 fields
// wherever they are. Reads by offset, so that archives far larger than memory
// can be checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovik::test {

struct ReadEntry {
    // The classic fields as they stand: 0xFFFFFFFF where a zip64 field holds the value.
    uint16_t local_flags, central_flags, method, version_needed, local_version_needed;
    uint32_t local_crc, local_compressed, local_uncompressed;
    uint32_t crc, compressed, uncompressed, external_attributes, local_offset, dos_datetime;
    std::string name;
    // The extra fields whole, and the values of their zip64 field (tag 1) in
    // the order they stand; empty when there is none.
    std::vector<uint8_t> local_extra, central_extra;
    std::vector<uint64_t> local_zip64, central_zip64;
    // As readers take them: from the central zip64 field where the classic one holds the marker.
    uint64_t size, packed_size, offset;
    bool has_descriptor;
    // 8-byte sizes in the descriptor when the local header has a zip64 field.
    uint32_t descriptor_crc;
    uint64_t descriptor_compressed, descriptor_uncompressed;
};

struct Zip64End {
    uint64_t offset;  // where the zip64 end record starts
    uint64_t record_size;
    uint16_t version_made_by, version_needed;
    uint64_t entries_on_disk, entries, directory_size, directory_offset;
    uint64_t locator_points_to;
    uint32_t locator_disk, disks;
};

struct ReadArchive {
    std::vector<ReadEntry> entries;
    // The end record's fields as they stand.
    uint32_t directory_offset = 0, directory_size = 0, entry_count = 0;
    std::optional<Zip64End> zip64_end;
    uint64_t file_size = 0;
    // Where the end record starts.
    uint64_t end_offset = 0;
    // What follows the end record.
    std::string comment;
};

uint32_t le32(const std::string& data, std::size_t at);
uint16_t le16(const std::string& data, std::size_t at);
uint64_t le64(const std::string& data, std::size_t at);
// `count` bytes of the file from `offset` on; fewer at its end.
std::string read_part(const std::string& path, uint64_t offset, std::size_t count);
ReadArchive read_archive(const std::string& path);
// unzip -t on the archive (with the password when given); true when it passes.
bool unzip_accepts(const std::string& path, const std::string& password = "");
// 7z t on the archive, which reads AES entries too; true when it passes.
bool sevenzip_accepts(const std::string& path, const std::string& password = "");

}  // namespace tovik::test
