// Entry sources: the file behind an entry, described for its records and read
// with a running CRC-32, and told apart when it fails or changes while read.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/files.h"
#include "zip/archive.h"

namespace tovik {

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

// One source at a time, open from open_source to close_source.
struct EntrySource {
    // Where the file is opened and read; set before open_source.
    platform::Files* files = nullptr;
    // Set from another thread to stop the entry at its next read.
    const std::atomic<bool>* abort_flag = nullptr;
    // Where the bytes read are counted for the window, when anywhere.
    std::atomic<uint64_t>* read_counter = nullptr;

    platform::FileHandle file = platform::kNoFile;
    bool owns_file = false;
    SourceInfo info{};
    uint64_t bytes_read = 0;
    uint32_t crc = 0;
    // A read failed in mid-file (or Abort cut it short): the entry would hold
    // less than the file.
    bool read_failed = false;
    // The file changed while it was read: it ended before its size at
    // opening, grew past it, or shows another size or write time at the end.
    // The entry would hold neither the old file nor the new one.
    bool changed = false;
    // The last read met the file's end: asking again would only hear so.
    bool at_end = false;
    // Why the system refused to open the file, in its own words; empty when
    // it gave no reason.
    platform::Failure open_failure;
};

// Opens the file and reads its description; the counts and flags start afresh.
ArchiveResult open_source(EntrySource& source, const char* path);
// Up to `count` bytes into `buffer`; 0 at the end, and from the first failure
// or change on.
uint32_t read_source(EntrySource& source, uint8_t* buffer, uint32_t count);
// Once the data is read: sets `changed` when the file is no longer what was
// opened (`read_failed` when that cannot be told).
void check_source_end(EntrySource& source);
void close_source(EntrySource& source);

}  // namespace tovik
