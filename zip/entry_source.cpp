// Entry sources: the file behind an entry, described for its records and read
// with a running CRC-32.
#include "zip/bytes.h"
#include "zip/crc32.h"
#include "zip/writer.h"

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

}  // namespace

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

ResultCode open_source(EntryProducer& producer, const char* path) {
    producer.src_file = platform::kNoFile;
    producer.owns_src = false;
    producer.src_crc = 0;
    producer.src = SourceInfo{};
    producer.src_bytes_read = 0;
    producer.src_read_failed = false;
    producer.src_changed = false;
    producer.entry_data_size = 0;
    producer.output_lost = false;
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
    producer.src = info;
    producer.src_file = file;
    producer.owns_src = true;
    return RESULT_OK;
}

uint32_t read_source(EntryProducer& producer, uint8_t* buffer, uint32_t count) {
    if (producer.src_file == platform::kNoFile || producer.src_read_failed || producer.src_changed) return 0;
    if (producer.abort_flag != nullptr && producer.abort_flag->load(std::memory_order_relaxed)) {
        // Abort: the entry ends here and fails as after a failed read; the
        // run knows why and says nothing of it.
        producer.src_read_failed = true;
        return 0;
    }
    const int64_t n = platform::current().read_file(producer.src_file, buffer, count);
    if (n < 0) {
        // The entry ends here, and is failed: a backup that silently holds
        // less than the file is worse than a reported error.
        producer.src_read_failed = true;
        return 0;
    }
    producer.src_bytes_read += static_cast<uint64_t>(n);
    if (producer.bytes_read != nullptr) producer.bytes_read->fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    if (producer.src_bytes_read > producer.src.size) {
        // Growing while read: the entry has failed already, and a file that
        // keeps growing (a log being written) would never end.
        producer.src_changed = true;
        return 0;
    }
    producer.src_crc = crc32_extend(producer.src_crc, buffer, static_cast<std::size_t>(n));
    return static_cast<uint32_t>(n);
}

int32_t read_callback(void* owner, uint8_t* buffer, uint32_t count) {
    auto& producer = *static_cast<EntryProducer*>(owner);
    // Once output is lost the entry has failed; reading on would only waste time.
    if (producer.output_lost) return 0;
    return static_cast<int32_t>(read_source(producer, buffer, count));
}

void check_source_end(EntryProducer& producer) {
    if (producer.src_file == platform::kNoFile || producer.src_read_failed || producer.src_changed) return;
    // A file cut short, or rewritten in place, while it was read would give
    // an entry that matches neither its old content nor its new one.
    if (producer.src_bytes_read != producer.src.size) {
        producer.src_changed = true;
        return;
    }
    platform::FileInfo now;
    if (!platform::current().query_file(producer.src_file, std::string(), now)) {
        producer.src_read_failed = true;
        return;
    }
    producer.src_changed = now.size != producer.src.size || now.write_time != producer.src.write_time;
}

void close_source(EntryProducer& producer) {
    if (producer.owns_src && producer.src_file != platform::kNoFile) platform::current().close_file(producer.src_file);
    producer.src_file = platform::kNoFile;
    producer.owns_src = false;
}

}  // namespace tovik
