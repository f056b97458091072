#include "reader/archive_origin.h"

#include <algorithm>
#include <vector>

#include "zip/bytes.h"
#include "zip/record_layout.h"

namespace tovik {

namespace {

// Reads exactly `count` bytes at `offset`.
bool read_at(platform::Files& os, platform::FileHandle file, uint64_t offset, uint8_t* out, uint32_t count) {
    return os.read_file_at(file, offset, out, count) == static_cast<int64_t>(count);
}

// The central directory is read this much at a time.
constexpr uint32_t kDirectoryChunk = 64 * 1024;

// The folder common to the names of the `entries` central headers from
// `directory` on, which end by `end`; nothing when they are not all there.
std::optional<std::string> common_folder(platform::Files& os, platform::FileHandle file, uint64_t directory,
                                         uint64_t end, uint64_t entries) {
    std::vector<uint8_t> chunk;
    uint64_t chunk_at = 0;
    // `count` bytes at `at`, from the chunk read last or a new one.
    const auto bytes_at = [&](uint64_t at, uint32_t count) -> const uint8_t* {
        if (at < chunk_at || at + count > chunk_at + chunk.size()) {
            if (at > end || end - at < count) return nullptr;
            chunk.resize(
                static_cast<std::size_t>(std::max<uint64_t>(count, std::min<uint64_t>(kDirectoryChunk, end - at))));
            if (!read_at(os, file, at, chunk.data(), static_cast<uint32_t>(chunk.size()))) return nullptr;
            chunk_at = at;
        }
        return &chunk[at - chunk_at];
    };
    std::string common;
    uint64_t at = directory;
    for (uint64_t i = 0; i < entries; ++i) {
        const uint8_t* header = bytes_at(at, kCentralHeaderFixedSize);
        if (header == nullptr || get32(header) != kCentralHeaderSignature) return std::nullopt;
        const uint16_t name_length = get16(header + 28);
        const uint64_t variable = uint64_t{name_length} + get16(header + 30) + get16(header + 32);
        const uint8_t* name_bytes = bytes_at(at + kCentralHeaderFixedSize, name_length);
        if (name_bytes == nullptr) return std::nullopt;
        const std::string_view name(reinterpret_cast<const char*>(name_bytes), name_length);
        const std::string_view folder = name.substr(0, name.find_last_of('/') + 1);
        if (i == 0) {
            common = folder;
        } else {
            const auto differ = std::mismatch(common.begin(), common.end(), folder.begin(), folder.end()).first;
            common.erase(static_cast<std::size_t>(differ - common.begin()));
            common.erase(common.find_last_of('/') + 1);
            // Nothing the rest hold can bring a folder back.
            if (common.empty()) return common;
        }
        at += kCentralHeaderFixedSize + variable;
    }
    return common;
}

std::optional<ArchiveOrigin> read_origin(platform::Files& os, platform::FileHandle file, uint64_t size) {
    if (size < kEndRecordSize) return std::nullopt;
    const auto tail_size = static_cast<uint32_t>(std::min<uint64_t>(size, kEndRecordSize + kMaxCommentLength));
    std::vector<uint8_t> tail(tail_size);
    if (!read_at(os, file, size - tail_size, tail.data(), tail_size)) return std::nullopt;
    // The end record is the last one whose comment reaches the file's end exactly.
    std::optional<std::size_t> end;
    for (std::size_t p = tail.size() - kEndRecordSize + 1; p-- > 0;) {
        if (get32(&tail[p]) == kEndRecordSignature && get16(&tail[p + 20]) == tail.size() - kEndRecordSize - p) {
            end = p;
            break;
        }
    }
    if (!end) return std::nullopt;
    const uint8_t* e = &tail[*end];
    ArchiveOrigin origin;
    origin.comment.assign(reinterpret_cast<const char*>(e + kEndRecordSize), get16(e + 20));
    uint64_t entries = get16(e + 10);
    uint64_t directory = get32(e + 16);
    uint64_t directory_size = get32(e + 12);
    const uint64_t end_offset = size - tail_size + *end;
    if (entries == kMarker16 || directory == kMarker32) {
        uint8_t locator[kZip64LocatorSize];
        uint8_t record[kZip64EndRecordSize];
        if (end_offset < kZip64LocatorSize ||
            !read_at(os, file, end_offset - kZip64LocatorSize, locator, sizeof locator) ||
            get32(locator) != kZip64LocatorSignature || get64(locator + 8) > end_offset ||
            !read_at(os, file, get64(locator + 8), record, sizeof record) ||
            get32(record) != kZip64EndRecordSignature) {
            return std::nullopt;
        }
        entries = get64(record + 32);
        directory_size = get64(record + 40);
        directory = get64(record + 48);
    }
    if (entries == 0) return origin;
    uint8_t header[kCentralHeaderFixedSize];
    if (directory >= end_offset || !read_at(os, file, directory, header, sizeof header) ||
        get32(header) != kCentralHeaderSignature) {
        return std::nullopt;
    }
    const uint16_t name_length = get16(header + 28);
    origin.first_entry.resize(name_length);
    if (!read_at(os, file, directory + kCentralHeaderFixedSize, reinterpret_cast<uint8_t*>(origin.first_entry.data()),
                 name_length)) {
        return std::nullopt;
    }
    if (origin.comment.empty()) {
        if (directory_size > end_offset - directory) return std::nullopt;
        auto folder = common_folder(os, file, directory, directory + directory_size, entries);
        if (!folder) return std::nullopt;
        origin.entries_folder = std::move(*folder);
    }
    return origin;
}

}  // namespace

std::optional<ArchiveOrigin> read_archive_origin(platform::Files& os, const std::string& path) {
    const platform::FileHandle file = os.open_source_file(path).value_or(platform::kNoFile);
    if (file == platform::kNoFile) return std::nullopt;
    platform::FileInfo info;
    std::optional<ArchiveOrigin> origin;
    if (os.query_file(file, path, info)) origin = read_origin(os, file, info.size);
    os.close_file(file);
    return origin;
}

}  // namespace tovik
