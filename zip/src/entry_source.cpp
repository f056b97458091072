// Entry sources: the file behind an entry, described for its records and read
// with a running CRC-32.
#include "zip/src/entry_source.h"

#include <string>

#include "zip/bytes.h"
#include "zip/record_layout.h"
#include "zip/src/crc32.h"
#include "zip/src/file_time.h"

namespace tovik {

namespace {

constexpr uint32_t kUnixRegular = kUnixTypeFile << kUnixModeShift;
constexpr uint32_t kUnixDirectory = kUnixTypeFolder << kUnixModeShift;
constexpr uint32_t kUnixRead = kUnixOwnerRead << kUnixModeShift;
constexpr uint32_t kUnixWrite = kUnixOwnerWrite << kUnixModeShift;
constexpr uint32_t kUnixExecute = kUnixOwnerExecute << kUnixModeShift;
static_assert(kUnixRegular == 0x80000000 && kUnixDirectory == 0x40000000 && kUnixRead == 0x01000000 &&
              kUnixWrite == 0x00800000 && kUnixExecute == 0x00400000);
constexpr uint32_t kCopiedAttributes = platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrSystem |
                                       platform::kAttrDirectory | platform::kAttrArchive;

enum class ImageCheck { program, other, position_lost };

// An MS-DOS program image: "MZ", and a new-header offset at 0x3C that points
// inside the file at one of the known executable signatures. Reads from the
// file's start, where a file just opened stands, and goes back there when it
// has read anything.
ImageCheck check_program_image(platform::Files& os, platform::FileHandle file, uint64_t size) {
    constexpr uint32_t kDosHeaderSize = 64;
    if (size <= kDosHeaderSize) return ImageCheck::other;
    // The magic and the offset in one read: most files are no programs, and
    // each call to the system counts when a folder holds thousands of them.
    uint8_t header[kDosHeaderSize];
    bool found = false;
    if (os.read_file(file, header, kDosHeaderSize) == kDosHeaderSize && header[0] == 'M' && header[1] == 'Z') {
        const uint64_t new_header = get32(header + 0x3C);
        uint8_t signature_bytes[4];
        if (new_header + 52 < size && os.seek_file(file, new_header) && os.read_file(file, signature_bytes, 4) == 4) {
            const uint32_t signature = get32(signature_bytes);
            found = signature == 0x00004550 || signature == 0x0000454E || signature == 0x0000454C ||
                    signature == 0x00005A4D;
        }
    }
    if (!os.seek_file(file, 0)) return ImageCheck::position_lost;
    return found ? ImageCheck::program : ImageCheck::other;
}

ArchiveResult query_source_info(platform::Files& os, platform::FileHandle file, const std::string& path,
                                SourceInfo& info) {
    platform::FileInfo fi;
    if (!os.query_file(file, path, fi)) return ArchiveResult::open_failed;
    uint32_t word = fi.attributes & kCopiedAttributes;
    word |= (fi.attributes & platform::kAttrDirectory) != 0 ? kUnixDirectory : kUnixRegular;
    word |= kUnixRead;
    if ((fi.attributes & platform::kAttrReadOnly) == 0) word |= kUnixWrite;
    bool executable = fi.owner_executable;
    if (!executable) {
        const ImageCheck image = check_program_image(os, file, fi.size);
        // A file that cannot go back to its start cannot be read whole.
        if (image == ImageCheck::position_lost) return ArchiveResult::open_failed;
        executable = image == ImageCheck::program;
    }
    if (executable) word |= kUnixExecute;
    info.attributes = word;
    info.size = fi.size;
    info.atime = filetime_to_unix_seconds(fi.access_time);
    info.mtime = filetime_to_unix_seconds(fi.write_time);
    info.ctime = filetime_to_unix_seconds(fi.creation_time);
    const DosDateTime dos = filetime_to_dos(fi.write_time);
    info.dos_datetime = static_cast<uint32_t>(dos.date) << 16 | dos.time;
    info.write_time = fi.write_time;
    return ArchiveResult::ok;
}

}  // namespace

ArchiveResult open_source(EntrySource& source, const char* path) {
    source.file = platform::kNoFile;
    source.owns_file = false;
    source.crc = 0;
    source.info = SourceInfo{};
    source.bytes_read = 0;
    source.read_failed = false;
    source.changed = false;
    source.at_end = false;
    source.open_failure = {};
    if (path == nullptr) return ArchiveResult::open_failed;

    platform::Files& os = *source.files;
    const platform::Result<platform::FileHandle> file = os.open_source_file(path);
    if (!file) {
        source.open_failure = file.failure();
        return ArchiveResult::open_failed;
    }
    SourceInfo info{};
    if (const ArchiveResult r = query_source_info(os, *file, path, info); r != ArchiveResult::ok) {
        os.close_file(*file);
        return r;
    }
    source.info = info;
    source.file = *file;
    source.owns_file = true;
    return ArchiveResult::ok;
}

uint32_t read_source(EntrySource& source, uint8_t* buffer, uint32_t count) {
    if (source.file == platform::kNoFile || source.read_failed || source.changed || source.at_end) return 0;
    if (source.abort_flag != nullptr && source.abort_flag->load(std::memory_order_relaxed)) {
        // Abort: the entry ends here and fails as after a failed read; the
        // run knows why and says nothing of it.
        source.read_failed = true;
        return 0;
    }
    const int64_t n = source.files->read_file(source.file, buffer, count);
    if (n < 0) {
        // The entry ends here, and is failed: a backup that silently holds
        // less than the file is worse than a reported error.
        source.read_failed = true;
        return 0;
    }
    // A read that comes back short has met the file's end; a file that grows
    // after it shows another size at the end check.
    if (static_cast<uint64_t>(n) < count) source.at_end = true;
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
    if (!source.files->query_file(source.file, std::string(), now)) {
        source.read_failed = true;
        return;
    }
    source.changed = now.size != source.info.size || now.write_time != source.info.write_time;
}

void close_source(EntrySource& source) {
    if (source.owns_file && source.file != platform::kNoFile) source.files->close_file(source.file);
    source.file = platform::kNoFile;
    source.owns_file = false;
}

}  // namespace tovik
