// An archive's central directory read whole, header by header, without
// reading its entries: what a listing of a backup shows and what a restore
// extracts from. It reads what any writer wrote, not only the entries a run
// added, and trusts nothing it reads: names and sizes are the archive's word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "reader/archive_check.h"

namespace tovik {

// One central header's values.
struct ArchiveEntry {
    std::string name;
    uint16_t version_made_by = 0;  // its high byte: the system whose attributes follow
    uint16_t internal_attributes = 0;
    uint32_t external_attributes = 0;
    uint16_t version_needed = 0;
    uint16_t flags = 0;
    uint16_t header_method = 0;  // kMethodAes for an AES entry
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint64_t offset = 0;
    std::optional<std::vector<uint8_t>> aes;
    std::optional<std::vector<uint8_t>> timestamp;  // its flags and modification time, when present
};

bool entry_encrypted(const ArchiveEntry& entry);
bool entry_uses_aes(const ArchiveEntry& entry);
// Seconds since 1970: the extended timestamp's modification time, else the
// MS-DOS time and date, which our writer fills in UTC.
int64_t entry_modified(const ArchiveEntry& entry);
// The Unix file type and permission bits in the external attributes' high
// half; 0 when the writer put none there.
uint32_t entry_unix_mode(const ArchiveEntry& entry);

struct ArchiveIndex {
    CheckOutcome outcome = CheckOutcome::intact;
    std::string problem;  // as a user reads it, when not intact
    std::string comment;
    uint64_t file_size = 0;
    uint64_t directory_offset = 0;  // where the entries' data must end
    std::vector<ArchiveEntry> entries;
};

// The end records and every central header; outcome damaged (with what is
// wrong) when they do not read as an archive's, unreadable when the file
// cannot be read.
ArchiveIndex read_archive_index(platform::Files& os, const std::string& path);

}  // namespace tovik
