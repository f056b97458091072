// The state of one archive being written.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/files.h"
#include "zip/archive.h"
#include "zip/earlier_archive.h"
#include "zip/protection.h"
#include "zip/src/entry_maker.h"
#include "zip/src/records.h"

namespace tovik {

// The names of the complete entries, back to back in blocks that never move:
// a name costs its bytes, not an allocation of its own.
struct NameStore {
    std::vector<std::unique_ptr<char[]>> blocks;
    char* next = nullptr;
    std::size_t room = 0;
};

struct ArchiveWriter {
    ArchiveWriter(platform::Files& files, platform::RandomSource& random) : files(files), random(random) {}

    platform::Files& files;
    platform::RandomSource& random;
    // Never with an empty password: that is none.
    std::optional<Protection> protection;
    ArchiveHooks hooks;
    platform::FileHandle output = platform::kNoFile;
    bool owns_output = false;
    ArchiveResult error = ArchiveResult::ok;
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
    const EarlierArchive* earlier = nullptr;

    // Files of this size or more at opening get zip64 sizes in their local
    // header. Tests lower it, to see those headers without gigabytes of data.
    uint64_t zip64_reserve = kZip64ReserveSize;
    // The text of the compressor's consistency check that failed the latest
    // entry with ArchiveResult::compressor_failed, for a fault report; null until one
    // does.
    const char* compressor_check = nullptr;
    // Why the system refused the latest operation that failed an entry or
    // the archive (see Archive::failure).
    platform::Failure failure;
    // Makes the entries that are added one at a time, into the archive.
    EntryMaker maker;
    // Follows the end record: the archive's comment.
    std::string comment;
};

// The state behind an Archive, for the writer's tests.
ArchiveWriter& writer_of(Archive& archive);

}  // namespace tovik
