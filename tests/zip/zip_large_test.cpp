// Archives past the classic zip limits: zip64 fields appear exactly where a
// value does not fit, and nowhere else. Huge sources are simulated: the
// platform reports a size or serves zeros that the file does not hold.
#include <gtest/gtest.h>

#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/test_archive.h"
#include "tests/support/test_platform.h"
#include "tests/support/zip_reader.h"
#include "zip/archive.h"
#include "zip/src/archive_writer.h"
#include "zip/src/entry_steps_internal.h"
#include "zip/src/records.h"

namespace tovik {
namespace {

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
        std::unique_ptr<Archive> h = test::create_archive(archive.c_str(), nullptr);
        ASSERT_NE(h, nullptr);
        for (uint32_t i = 0; i < c.entries; ++i) {
            const std::string name = std::to_string(i) + ".gz";
            ASSERT_EQ(h->add(name.c_str(), source.c_str()), ArchiveResult::ok);
        }
        ASSERT_EQ(h->close(), ArchiveResult::ok);

        const auto a = test::read_archive(archive);
        ASSERT_EQ(a.entries.size(), c.entries);
        ASSERT_EQ(a.zip64_end.has_value(), c.zip64);
        if (!c.zip64) {
            EXPECT_EQ(a.entry_count, c.entries);
            EXPECT_EQ(a.directory_offset + a.directory_size, a.end_offset)
                << "nothing between directory and end record";
        } else {
            EXPECT_EQ(a.entry_count, 0xFFFFu);
            const test::Zip64End& z = *a.zip64_end;
            EXPECT_EQ(z.locator_disk, 0u);
            EXPECT_EQ(z.disks, 1u);
            EXPECT_EQ(z.locator_points_to, z.offset);
            EXPECT_EQ(z.offset + kZip64EndRecordSize + kZip64LocatorSize, a.end_offset);
            EXPECT_EQ(z.record_size, 44u);
            EXPECT_EQ(z.version_needed, 45u);
            EXPECT_EQ(z.entries_on_disk, c.entries);
            EXPECT_EQ(z.entries, c.entries);
            EXPECT_EQ(z.directory_size, a.directory_size);
            EXPECT_EQ(z.directory_offset, a.directory_offset);
            EXPECT_EQ(z.directory_offset + z.directory_size, z.offset);
        }
        // The entries themselves stay classic.
        EXPECT_EQ(a.entries[0].local_version_needed, kVersionNeeded);
        EXPECT_TRUE(a.entries[0].local_zip64.empty());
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
// writer is told that a few bytes need them, as gigabytes would.
TEST_F(LargeArchiveTest, SizesThatNeedZip64GoIntoZip64Fields) {
    struct Case {
        const char* name;
        const char* password;
    };
    const Case cases[] = {{"data.bin", nullptr}, {"data.gz", nullptr}, {"data.bin", "pw"}, {"data.gz", "pw"}};
    const std::string content = "hello, large world";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.password ? " with password" : ""));
        const std::string source = dir / c.name;
        test::write_file(source, content);
        std::remove(archive.c_str());  // the writer never replaces an archive
        std::unique_ptr<Archive> h = test::create_archive(archive.c_str(), c.password);
        ASSERT_NE(h, nullptr);
        writer_of(*h).zip64_reserve = content.size();
        ASSERT_EQ(h->add(c.name, source.c_str()), ArchiveResult::ok);
        ASSERT_EQ(h->close(), ArchiveResult::ok);

        const auto a = test::read_archive(archive);
        ASSERT_EQ(a.entries.size(), 1u);
        const auto& e = a.entries[0];
        EXPECT_EQ(e.local_version_needed, 45u);
        EXPECT_EQ(e.local_compressed, 0xFFFFFFFFu);
        EXPECT_EQ(e.local_uncompressed, 0xFFFFFFFFu);
        ASSERT_EQ(e.local_extra.size(), 20u + kLocalExtraSize);
        EXPECT_EQ(e.local_extra[0], 0x01) << "the zip64 field comes first";
        EXPECT_EQ(e.local_extra[20], 0x55) << "the timestamp field follows";
        ASSERT_EQ(e.local_zip64.size(), 2u);
        const uint64_t local_uncompressed = e.local_zip64[0], local_compressed = e.local_zip64[1];

        EXPECT_EQ(e.version_needed, 45u);
        EXPECT_EQ(e.compressed, 0xFFFFFFFFu);
        EXPECT_EQ(e.uncompressed, 0xFFFFFFFFu);
        EXPECT_EQ(e.local_offset, 0u) << "offsets that fit stay in their field";
        ASSERT_EQ(e.central_extra.size(), 20u + kCentralExtraSize);
        ASSERT_EQ(e.central_zip64.size(), 2u);
        EXPECT_EQ(e.size, content.size());
        const uint64_t data_end = 30 + e.name.size() + e.local_extra.size() + e.packed_size;
        if (c.password == nullptr) {
            EXPECT_EQ(local_uncompressed, content.size()) << "rewritten in place";
            EXPECT_EQ(local_compressed, e.packed_size);
            EXPECT_FALSE(e.has_descriptor);
            EXPECT_EQ(data_end, a.directory_offset);
        } else {
            // Stored data has its size known before it; deflated data has not.
            const bool stored = std::string(c.name).ends_with(".gz");
            EXPECT_EQ(local_compressed, stored ? e.packed_size : 0u);
            // The descriptor after the data carries 8-byte sizes.
            ASSERT_TRUE(e.has_descriptor);
            EXPECT_EQ(e.descriptor_compressed, e.packed_size);
            EXPECT_EQ(e.descriptor_uncompressed, content.size());
            EXPECT_EQ(data_end + kZip64DataDescriptorSize, a.directory_offset);
        }
        EXPECT_TRUE(test::unzip_accepts(archive, c.password ? c.password : ""));
    }
}

// Heavy: pushes 4 GiB through the writer (into holes of a sparse file).
TEST_F(LargeArchiveTest, HeavyFileThatGrowsPast4GiBWhileReadIsRefused) {
    const std::string first = dir / "first.txt", grows = dir / "grows.gz";
    test::write_file(first, "first");
    test::write_file(grows, "small at opening");
    platform_.sparse_zero_writes = true;
    std::unique_ptr<Archive> h = test::create_archive(archive.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->add("first.txt", first.c_str()), ArchiveResult::ok);
    platform_.read_override = test::zeros(4ull << 30);
    EXPECT_EQ(h->add("grows.gz", grows.c_str()), ArchiveResult::changed_while_read);
    platform_.read_override = nullptr;
    ASSERT_EQ(h->close(), ArchiveResult::ok);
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
    std::unique_ptr<Archive> h = test::create_archive(archive.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    const uint64_t big_size = (4ull << 30) + 4096;
    platform_.file_info = [&](platform::FileInfo& info) {
        if (info.size == 0) info.size = big_size;
    };
    platform_.read_override = test::zeros(big_size);
    ASSERT_EQ(h->add("big.gz", big.c_str()), ArchiveResult::ok);
    platform_.read_override = nullptr;
    platform_.file_info = nullptr;
    ASSERT_EQ(h->add("small.txt", small.c_str()), ArchiveResult::ok);
    ASSERT_EQ(h->close(), ArchiveResult::ok);

    const auto a = test::read_archive(archive);
    EXPECT_EQ(a.directory_offset, 0xFFFFFFFFu);
    EXPECT_EQ(a.entry_count, 2u);
    ASSERT_TRUE(a.zip64_end.has_value());
    EXPECT_GT(a.zip64_end->directory_offset, 4ull << 30);
    ASSERT_EQ(a.entries.size(), 2u);
    // The second entry: version 45, its offset alone in its zip64 field.
    const auto& e = a.entries[1];
    EXPECT_EQ(e.version_needed, 45u);
    EXPECT_EQ(e.uncompressed, 17u) << "sizes that fit stay in their fields";
    EXPECT_EQ(e.local_offset, 0xFFFFFFFFu);
    ASSERT_EQ(e.central_zip64.size(), 1u);
    EXPECT_GT(e.offset, 4ull << 30);
    EXPECT_EQ(e.local_version_needed, 45u) << "its local header says so too";
    // unzip would spend a minute on the 4 GiB of zeros; it is run on real
    // archives past 4 GiB by the end-to-end tests, and here only lists.
    EXPECT_EQ(std::system(("unzip -l '" + archive + "' >/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace tovik
