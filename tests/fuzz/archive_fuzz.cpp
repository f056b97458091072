// A whole archive from arbitrary names and contents: each file's bytes are
// written to a source file of its own and added under the fuzzed name; the
// closed archive, read back with the test reader and inflated by zlib, must
// hold exactly the names that can be stored, in order, each with its bytes
// and their CRC-32; and the run's own check must find it intact. The writer
// stores each name as it is given; one that cannot be stored (empty, or
// ending in '/' as only a folder's does) must be refused alone.
#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_archive.h"
#include "tests/support/deflate_harness.h"
#include "tests/support/zip_reader.h"
#include "tests/fuzz/work_folder.h"
#include "zip/archive.h"
#include "reader/archive_check.h"

namespace {

constexpr std::size_t kMaxEntries = 12;
constexpr std::size_t kMaxNameLength = 80;
constexpr std::size_t kMaxContentLength = 8192;

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush()) std::abort();
}

// The name as the archive stores it: up to a NUL (where the C string that
// carries it ends); empty when it cannot be stored.
std::string expected_name(const std::string& fuzzed) {
    std::string name = fuzzed.substr(0, fuzzed.find('\0'));
    return name.ends_with('/') ? std::string() : name;
}

std::string entry_data(const std::string& archive, const tovik::test::ReadEntry& entry) {
    const std::string local = tovik::test::read_part(archive, entry.offset, 30);
    const uint64_t start = entry.offset + 30 + tovik::test::le16(local, 26) + tovik::test::le16(local, 28);
    return tovik::test::read_part(archive, start, entry.packed_size);
}

struct Entry {
    std::string name;
    std::string content;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tovik::fuzz::make_work_folder("tovik-archive-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovik;
    FuzzedDataProvider in(data, size);
    std::vector<Entry> entries;
    while (in.remaining_bytes() > 0 && entries.size() < kMaxEntries) {
        Entry entry;
        entry.name = in.ConsumeRandomLengthString(kMaxNameLength);
        entry.content = in.ConsumeRandomLengthString(kMaxContentLength);
        entries.push_back(std::move(entry));
    }

    const std::string archive = (tovik::fuzz::work_folder / "archive.zip").string();
    std::filesystem::remove(archive);
    std::unique_ptr<Archive> handle = test::create_archive(archive.c_str(), nullptr);
    if (handle == nullptr) std::abort();
    std::vector<Entry> stored;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::filesystem::path source = tovik::fuzz::work_folder / std::to_string(i);
        write_file(source, entries[i].content);
        const ArchiveResult result = handle->add(entries[i].name.c_str(), source.c_str());
        const std::string name = expected_name(entries[i].name);
        if (result != (name.empty() ? ArchiveResult::name_not_storable : ArchiveResult::ok)) std::abort();
        if (!name.empty()) stored.push_back({name, entries[i].content});
        std::filesystem::remove(source);
    }
    if (handle->close() != ArchiveResult::ok) std::abort();

    const test::ReadArchive read = test::read_archive(archive);
    if (read.entries.size() != stored.size()) std::abort();
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const test::ReadEntry& entry = read.entries[i];
        const std::string& content = stored[i].content;
        if (entry.name != stored[i].name || entry.size != content.size()) std::abort();
        const std::string packed = entry_data(archive, entry);
        std::string unpacked;
        if (entry.method == 0) {
            unpacked = packed;
        } else if (entry.method == 8) {
            const std::vector<uint8_t> inflated = test::inflate_raw(
                {reinterpret_cast<const uint8_t*>(packed.data()), packed.size()});
            unpacked.assign(inflated.begin(), inflated.end());
        } else {
            std::abort();
        }
        if (unpacked != content) std::abort();
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
        if (entry.crc != crc) std::abort();
    }

    CheckRequest check;
    check.path = archive;
    for (const Entry& entry : stored) check.names.push_back(entry.name);
    check.threads = 1;
    if (check_archive(platform::current(), check).outcome != CheckOutcome::intact) std::abort();
    return 0;
}
