// Reads back what the writer put into an archive file: the local headers as
// they stand, the central directory and the end record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovik::test {

struct ReadEntry {
    uint16_t local_flags, central_flags, method, version_needed;
    uint32_t local_crc, local_compressed, local_uncompressed;
    uint32_t crc, compressed, uncompressed, external_attributes, local_offset, dos_datetime;
    std::string name;
    std::vector<uint8_t> local_extra, central_extra;
    bool has_descriptor;
    uint32_t descriptor_crc, descriptor_compressed, descriptor_uncompressed;
};

struct ReadArchive {
    std::vector<ReadEntry> entries;
    uint32_t directory_offset = 0, directory_size = 0, entry_count = 0;
    std::size_t file_size = 0;
};

uint32_t le32(const std::string& data, std::size_t at);
uint16_t le16(const std::string& data, std::size_t at);
ReadArchive read_archive(const std::string& path);
// unzip -t on the archive (with the password when given); true when it passes.
bool unzip_accepts(const std::string& path, const std::string& password = "");

}  // namespace tovik::test
