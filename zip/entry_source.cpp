// Entry sources: the file behind an entry, described for its records and read
// with a running CRC-32.
#include "zip/entry_source.h"

#include <string>

#include "zip/bytes.h"
#include "zip/crc32.h"
#include "zip/file_time.h"

namespace tovik {

namespace {

constexpr uint32_t kUnixRegular = 0x80000000;
constexpr uint32_t kUnixDirectory = 0x40000000;
constexpr uint32_t kUnixOwnerRead = 0x01000000;
constexpr uint32_t kUnixOwnerWrite = 0x00800000;
constexpr uint32_t kUnixOwnerExecute = 0x00400000;
constexpr uint32_t kCopiedAttributes = platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrSystem |
                                       platform::kAttrDirectory | platform::kAttrArchive;

bool read_at(platform::Platform& os, platform::FileHandle file, uint64_t offset, uint8_t* buffer, uint32_t count) {
    return os.seek_file(file, offset) && os.read_file(file, buffer, count) == count;
}

// An MS-DOS program image: "MZ", and a new-header offset at 0x3C that points
// inside the file at one of the known executable signatures.
bool is_program_image(platform::Platform& os, platform::FileHandle file, uint64_t size) {
    if (size <= 64) return false;
    uint8_t magic[2];
    uint8_t offset_bytes[4];
    if (!read_at(os, file, 0, magic, 2) || !read_at(os, file, 0x3C, offset_bytes, 4)) return false;
    const uint64_t new_header = get32(offset_bytes);
    if (magic[0] != 'M' || magic[1] != 'Z' || new_header + 52 >= size) return false;
    uint8_t signature_bytes[4];
    if (!read_at(os, file, new_header, signature_bytes, 4)) return false;
    const uint32_t signature = get32(signature_bytes);
    return signature == 0x00004550 || signature == 0x0000454E || signature == 0x0000454C || signature == 0x00005A4D;
}

ResultCode query_source_info(platform::FileHandle file, const std::string& path, SourceInfo& info) {
    platform::Platform& os = platform::current();
    platform::FileInfo fi;
    if (!os.query_file(file, path, fi)) return RESULT_OPEN_FAILED;
    uint32_t word = fi.attributes & kCopiedAttributes;
    word |= (fi.attributes & platform::kAttrDirectory) != 0 ? kUnixDirectory : kUnixRegular;
    word |= kUnixOwnerRead;
    if ((fi.attributes & platform::kAttrReadOnly) == 0) word |= kUnixOwnerWrite;
    if (fi.owner_executable || is_program_image(os, file, fi.size)) word |= kUnixOwnerExecute;
    info.attributes = word;
    info.size = fi.size;
    info.atime = filetime_to_unix_seconds(fi.access_time);
    info.mtime = filetime_to_unix_seconds(fi.write_time);
    info.ctime = filetime_to_unix_seconds(fi.creation_time);
    const DosDateTime dos = filetime_to_dos(fi.write_time);
    info.dos_datetime = static_cast<uint32_t>(dos.date) << 16 | dos.time;
    info.write_time = fi.write_time;
    return RESULT_OK;
}

}  // namespace

ResultCode open_source(EntrySource& source, const char* path) {
    source.file = platform::kNoFile;
    source.owns_file = false;
    source.crc = 0;
    source.info = SourceInfo{};
    source.bytes_read = 0;
    source.read_failed = false;
    source.changed = false;
    if (path == nullptr) return RESULT_BAD_ARGUMENTS;

    platform::Platform& os = platform::current();
    const platform::FileHandle file = os.open_source_file(path);
    if (file == platform::kNoFile) return RESULT_OPEN_FAILED;
    SourceInfo info{};
    if (const ResultCode r = query_source_info(file, path, info); r != RESULT_OK) {
        os.close_file(file);
        return r;
    }
    if (!os.seek_file(file, 0)) {
        os.close_file(file);
        return RESULT_OPEN_FAILED;
    }
    source.info = info;
    source.file = file;
    source.owns_file = true;
    return RESULT_OK;
}

uint32_t read_source(EntrySource& source, uint8_t* buffer, uint32_t count) {
    if (source.file == platform::kNoFile || source.read_failed || source.changed) return 0;
    if (source.abort_flag != nullptr && source.abort_flag->load(std::memory_order_relaxed)) {
        // Abort: the entry ends here and fails as after a failed read; the
        // run knows why and says nothing of it.
        source.read_failed = true;
        return 0;
    }
    const int64_t n = platform::current().read_file(source.file, buffer, count);
    if (n < 0) {
        // The entry ends here, and is failed: a backup that silently holds
        // less than the file is worse than a reported error.
        source.read_failed = true;
        return 0;
    }
    source.bytes_read += static_cast<uint64_t>(n);
    if (source.read_counter != nullptr) {
        source.read_counter->fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    }
    if (source.bytes_read > source.info.size) {
        // Growing while read: the entry has failed already, and a file that
        // keeps growing (a log being written) would never end.
        source.changed = true;
        return 0;
    }
    source.crc = crc32_extend(source.crc, buffer, static_cast<std::size_t>(n));
    return static_cast<uint32_t>(n);
}

void check_source_end(EntrySource& source) {
    if (source.file == platform::kNoFile || source.read_failed || source.changed) return;
    // A file cut short, or rewritten in place, while it was read would give
    // an entry that matches neither its old content nor its new one.
    if (source.bytes_read != source.info.size) {
        source.changed = true;
        return;
    }
    platform::FileInfo now;
    if (!platform::current().query_file(source.file, std::string(), now)) {
        source.read_failed = true;
        return;
    }
    source.changed = now.size != source.info.size || now.write_time != source.info.write_time;
}

void close_source(EntrySource& source) {
    if (source.owns_file && source.file != platform::kNoFile) platform::current().close_file(source.file);
    source.file = platform::kNoFile;
    source.owns_file = false;
}

}  // namespace tovik
