// Archives past the classic zip limits: zip64 fields appear exactly where a
// value does not fit, and nowhere else. Huge sources are simulated: the
// platform reports a size or serves zeros that the file does not hold.
#include <gtest/gtest.h>

#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/test_platform.h"
#include "tests/support/zip_reader.h"
#include "zip/writer.h"

namespace tovik {
namespace {

uint64_t le64(const std::string& d, std::size_t at) {
    return test::le32(d, at) | static_cast<uint64_t>(test::le32(d, at + 4)) << 32;
}

// `count` bytes of the file from `offset` on (the file may be far too large to read whole).
std::string read_part(const std::string& path, uint64_t offset, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string part(count, '\0');
    in.read(part.data(), static_cast<std::streamsize>(count));
    part.resize(static_cast<std::size_t>(in.gcount()));
    return part;
}

class LargeArchiveTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::TestPlatform platform_;
    std::string archive = dir / "out.zip";
};

TEST_F(LargeArchiveTest, EntryCountFromWhichTheZip64EndRecordIsWritten) {
    const std::string source = dir / "one.gz";
    test::write_file(source, "x");
    struct Case {
        uint32_t entries;
        bool zip64;
    };
    for (const Case c : {Case{65534, false}, Case{65535, true}, Case{65536, true}}) {
        SCOPED_TRACE(c.entries);
        std::remove(archive.c_str());  // the writer never replaces an archive
        ArchiveHandle* h = archive_create(archive.c_str(), nullptr);
        ASSERT_NE(h, nullptr);
        for (uint32_t i = 0; i < c.entries; ++i) {
            const std::string name = std::to_string(i) + ".gz";
            ASSERT_EQ(archive_add_file(h, name.c_str(), source.c_str()), RESULT_OK);
        }
        ASSERT_EQ(archive_close(h), RESULT_OK);

        const std::string d = test::read_file(archive);
        const std::size_t end = d.size() - kEndRecordSize;
        ASSERT_EQ(test::le32(d, end), 0x06054B50u);
        const uint32_t classic_count = test::le16(d, end + 10);
        const uint32_t directory_size = test::le32(d, end + 12), directory_offset = test::le32(d, end + 16);
        if (!c.zip64) {
            EXPECT_EQ(classic_count, c.entries);
            EXPECT_EQ(directory_offset + directory_size, end) << "nothing between directory and end record";
        } else {
            EXPECT_EQ(classic_count, 0xFFFFu);
            const std::size_t locator = end - kZip64LocatorSize;
            ASSERT_EQ(test::le32(d, locator), 0x07064B50u);
            EXPECT_EQ(test::le32(d, locator + 4), 0u);
            EXPECT_EQ(test::le32(d, locator + 16), 1u);
            const std::size_t record = le64(d, locator + 8);
            ASSERT_EQ(record, locator - kZip64EndRecordSize);
            EXPECT_EQ(test::le32(d, record), 0x06064B50u);
            EXPECT_EQ(le64(d, record + 4), 44u);
            EXPECT_EQ(test::le16(d, record + 14), 45u);
            EXPECT_EQ(le64(d, record + 24), c.entries);
            EXPECT_EQ(le64(d, record + 32), c.entries);
            EXPECT_EQ(le64(d, record + 40), directory_size);
            EXPECT_EQ(le64(d, record + 48), directory_offset);
            EXPECT_EQ(directory_offset + directory_size, record);
        }
        // The entries themselves stay classic.
        EXPECT_EQ(test::le16(d, 4), kVersionNeeded);
        EXPECT_TRUE(test::unzip_accepts(archive));
    }
}

TEST(Zip64Sizes, DecidedFromTheSizeAtOpening) {
    struct Case {
        uint16_t method;
        bool encrypted;
        uint64_t size;
        bool zip64;
    };
    const uint64_t reserve = kZip64ReserveSize;  // 4 GiB less a margin for deflate's growth
    const Case cases[] = {
        {kMethodDeflated, false, reserve - 1, false}, {kMethodDeflated, false, reserve, true},
        {kMethodDeflated, true, 3ull << 30, false},   {kMethodStored, false, 3ull << 30, false},
        {kMethodStored, true, 0x7FFFFFFF, false},     {kMethodStored, true, 0x80000000, true},
        {kMethodStored, false, reserve, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(needs_zip64_sizes(c.method, c.encrypted, c.size), c.zip64)
            << "method " << c.method << (c.encrypted ? " encrypted " : " ") << c.size;
    }
}

// A file whose size at opening needs zip64 gets the zip64 sizes in its local
// header, its data descriptor and its central header, with version 45. The
// file here holds less than it claimed, which the writer takes in its stride
// (the entry holds what was read) except where the size was announced.
TEST_F(LargeArchiveTest, SizesThatNeedZip64GoIntoZip64Fields) {
    struct Case {
        const char* name;
        const char* password;
        ResultCode result;
    };
    const Case cases[] = {{"data.bin", nullptr, RESULT_OK},
                          {"data.gz", nullptr, RESULT_OK},
                          {"data.bin", "pw", RESULT_OK},
                          {"data.gz", "pw", RESULT_MIND_CHANGED}};
    const std::string content = "hello, large world";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.password ? " with password" : ""));
        const std::string source = dir / c.name;
        test::write_file(source, content);
        platform_.file_info = [](platform::FileInfo& info) { info.size = 5ull << 30; };
        std::remove(archive.c_str());  // the writer never replaces an archive
        ArchiveHandle* h = archive_create(archive.c_str(), c.password);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(archive_add_file(h, c.name, source.c_str()), c.result);
        platform_.file_info = nullptr;
        ASSERT_EQ(archive_close(h), RESULT_OK);
        if (c.result != RESULT_OK) {
            EXPECT_EQ(test::read_archive(archive).entries.size(), 0u);
            continue;
        }

        const std::string d = test::read_file(archive);
        const uint16_t name_length = test::le16(d, 26);
        EXPECT_EQ(test::le16(d, 4), 45u);
        EXPECT_EQ(test::le32(d, 18), 0xFFFFFFFFu);
        EXPECT_EQ(test::le32(d, 22), 0xFFFFFFFFu);
        EXPECT_EQ(test::le16(d, 28), 20u + kLocalExtraSize);
        const std::size_t extra = 30 + name_length;
        EXPECT_EQ(test::le16(d, extra), 0x0001u);
        EXPECT_EQ(test::le16(d, extra + 2), 16u);
        const uint64_t local_uncompressed = le64(d, extra + 4), local_compressed = le64(d, extra + 12);
        EXPECT_EQ(test::le16(d, extra + 20), 0x5455u) << "the timestamp field follows";

        const auto a = test::read_archive(archive);
        ASSERT_EQ(a.entries.size(), 1u);
        const auto& e = a.entries[0];
        EXPECT_EQ(e.version_needed, 45u);
        EXPECT_EQ(e.compressed, 0xFFFFFFFFu);
        EXPECT_EQ(e.uncompressed, 0xFFFFFFFFu);
        EXPECT_EQ(e.local_offset, 0u) << "offsets that fit stay in their field";
        ASSERT_EQ(e.central_extra.size(), 20u + kCentralExtraSize);
        const std::string central(e.central_extra.begin(), e.central_extra.end());
        EXPECT_EQ(test::le16(central, 0), 0x0001u);
        EXPECT_EQ(test::le16(central, 2), 16u);
        EXPECT_EQ(le64(central, 4), content.size());
        const uint64_t compressed = le64(central, 12);
        if (c.password == nullptr) {
            EXPECT_EQ(local_uncompressed, content.size()) << "rewritten in place";
            EXPECT_EQ(local_compressed, compressed);
            EXPECT_EQ(extra + 20 + kLocalExtraSize + compressed, a.directory_offset);
        } else {
            EXPECT_EQ(local_compressed, 0u) << "unknown before the data";
            // The descriptor after the data carries 8-byte sizes.
            const std::size_t after = extra + 20 + kLocalExtraSize + compressed;
            ASSERT_EQ(test::le32(d, after), 0x08074B50u);
            EXPECT_EQ(le64(d, after + 8), compressed);
            EXPECT_EQ(le64(d, after + 16), content.size());
            EXPECT_EQ(after + kZip64DataDescriptorSize, a.directory_offset);
        }
        EXPECT_TRUE(test::unzip_accepts(archive, c.password ? c.password : ""));
    }
}

// Serves `size` zero bytes in place of the file's content.
std::function<int64_t(uint8_t*, uint32_t)> zeros(uint64_t size) {
    return [left = size](uint8_t* buffer, uint32_t count) mutable -> int64_t {
        if (count < 64) return -2;  // the program-image test reads the real file
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, left));
        std::fill(buffer, buffer + n, 0);
        left -= n;
        return n;
    };
}

// Heavy: pushes 4 GiB through the writer (into holes of a sparse file).
TEST_F(LargeArchiveTest, HeavyFileThatGrowsPast4GiBWhileReadIsRefused) {
    const std::string first = dir / "first.txt", grows = dir / "grows.gz";
    test::write_file(first, "first");
    test::write_file(grows, "small at opening");
    platform_.sparse_zero_writes = true;
    ArchiveHandle* h = archive_create(archive.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(archive_add_file(h, "first.txt", first.c_str()), RESULT_OK);
    platform_.read_override = zeros(4ull << 30);
    EXPECT_EQ(archive_add_file(h, "grows.gz", grows.c_str()), RESULT_SIZE_MISMATCH);
    platform_.read_override = nullptr;
    ASSERT_EQ(archive_close(h), RESULT_OK);
    const auto a = test::read_archive(archive);
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].name, "first.txt");
    EXPECT_TRUE(test::unzip_accepts(archive));
}

// Heavy: an entry that starts past 4 GiB has its offset in a zip64 field of
// its central header, and so do the directory's offset in the end records.
TEST_F(LargeArchiveTest, HeavyOffsetsPast4GiBGoIntoZip64Fields) {
    const std::string big = dir / "big.gz", small = dir / "small.txt";
    test::write_file(big, "");
    test::write_file(small, "after the big one");
    platform_.sparse_zero_writes = true;
    ArchiveHandle* h = archive_create(archive.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    const uint64_t big_size = (4ull << 30) + 4096;
    platform_.file_info = [&](platform::FileInfo& info) {
        if (info.size == 0) info.size = big_size;
    };
    platform_.read_override = zeros(big_size);
    ASSERT_EQ(archive_add_file(h, "big.gz", big.c_str()), RESULT_OK);
    platform_.read_override = nullptr;
    platform_.file_info = nullptr;
    ASSERT_EQ(archive_add_file(h, "small.txt", small.c_str()), RESULT_OK);
    ASSERT_EQ(archive_close(h), RESULT_OK);

    // The directory and the end records, read from the end of the file.
    const uint64_t file_size = std::filesystem::file_size(archive);
    const std::size_t tail_size = 4096;
    const uint64_t tail_start = file_size - tail_size;
    const std::string d = read_part(archive, tail_start, tail_size);
    const std::size_t end = tail_size - kEndRecordSize;
    EXPECT_EQ(test::le32(d, end + 16), 0xFFFFFFFFu);
    EXPECT_EQ(test::le16(d, end + 10), 2u);
    const uint64_t record = le64(d, end - kZip64LocatorSize + 8);
    ASSERT_EQ(record, tail_start + end - kZip64LocatorSize - kZip64EndRecordSize);
    const uint64_t directory_offset = le64(d, record - tail_start + 48);
    EXPECT_GT(directory_offset, 4ull << 30);
    // Second central header: version 45, offset in its zip64 field.
    std::size_t p = directory_offset - tail_start;
    p += 46 + test::le16(d, p + 28) + test::le16(d, p + 30);
    ASSERT_EQ(test::le32(d, p), 0x02014B50u);
    EXPECT_EQ(test::le16(d, p + 6), 45u);
    EXPECT_EQ(test::le32(d, p + 24), 17u) << "sizes that fit stay in their fields";
    EXPECT_EQ(test::le32(d, p + 42), 0xFFFFFFFFu);
    const std::size_t extra = p + 46 + test::le16(d, p + 28);
    EXPECT_EQ(test::le16(d, extra), 0x0001u);
    EXPECT_EQ(test::le16(d, extra + 2), 8u);
    const uint64_t offset = le64(d, extra + 4);
    EXPECT_GT(offset, 4ull << 30);
    const std::string local = read_part(archive, offset, 30);
    EXPECT_EQ(test::le32(local, 0), 0x04034B50u);
    EXPECT_EQ(test::le16(local, 4), 45u) << "its local header says so too";
    // unzip would spend a minute on the 4 GiB of zeros; it is run on real
    // archives past 4 GiB by the end-to-end tests, and here only lists.
    EXPECT_EQ(std::system(("unzip -l '" + archive + "' >/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace tovik
