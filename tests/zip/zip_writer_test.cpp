// Every failure of entry addition and closing, with a platform that fails on
// demand. A failed entry never leaves the archive unreadable: the entries
// before it stay readable for other zip readers.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/test_archive.h"
#include "tests/support/deflate_harness.h"
#include "tests/support/failing_compressor_check.h"
#include "tests/support/test_platform.h"
#include "tests/support/zip_reader.h"
#include "zip/archive.h"
#include "zip/src/archive_close.h"
#include "zip/src/archive_writer.h"

namespace tovik {
namespace {

class WriterFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto noise = test::random_bytes(300'000, 5);
        big_text = std::string(200'000, 'a');
        for (std::size_t i = 0; i < big_text.size(); i += 7) big_text[i] = static_cast<char>('a' + noise[i] % 20);
        first = dir / "first.txt";
        second = dir / "second.txt";
        stored = dir / "third.gz";
        test::write_file(first, "first file\n");
        test::write_file(second, big_text);
        test::write_file(stored, std::string(noise.begin(), noise.end()));
        archive = dir / "out.zip";
    }
    std::unique_ptr<Archive> open(const char* password = nullptr, ArchiveHooks hooks = {}) {
        std::remove(archive.c_str());  // the writer never replaces an archive
        std::unique_ptr<Archive> h = test::create_archive(archive.c_str(), password, encryption, std::move(hooks));
        EXPECT_NE(h, nullptr);
        return h;
    }
    // Adds the first file, then `path` under `fail`, and closes.
    ArchiveResult second_entry_fails(const std::string& path, const std::function<void()>& fail,
                                     const char* password = nullptr) {
        std::unique_ptr<Archive> h = open(password);
        EXPECT_EQ(h->add(test::backed_up_name(first), first), ArchiveResult::ok);
        fail();
        const ArchiveResult r = h->add(test::backed_up_name(path), path);
        platform_.reset();
        EXPECT_EQ(h->close(), ArchiveResult::ok);
        return r;
    }
    void expect_only_first_entry(const char* password = "") {
        EXPECT_TRUE(encryption == Encryption::aes256 ? test::sevenzip_accepts(archive, password)
                                                     : test::unzip_accepts(archive, password));
        const auto a = test::read_archive(archive);
        ASSERT_EQ(a.entries.size(), 1u);
        EXPECT_EQ(a.entries[0].name, first.substr(1));
        EXPECT_EQ(a.file_size, a.directory_offset + a.directory_size + 22);
    }

    test::TempDir dir;
    test::TestPlatform platform_;
    std::string big_text, first, second, stored, archive;
    Encryption encryption = Encryption::zip_crypto;
};

TEST_F(WriterFailureTest, ShortWritesFailTheEntry) {
    const struct {
        const char* what;
        std::string path;
        uint32_t writes_allowed;  // writes that go through before the short one
        const char* password;
        Encryption encryption = Encryption::zip_crypto;
    } cases[] = {
        {"local header", second, 0, nullptr},
        {"encryption header", second, 1, "pw"},
        {"compressed data", second, 1, nullptr},
        {"stored data", stored, 1, nullptr},
        {"rewritten local header", first, 2, nullptr},
        {"data descriptor", first, 3, "pw"},
        {"AES salt and verifier", second, 1, "pw", Encryption::aes256},
        {"AES enciphered data", stored, 2, "pw", Encryption::aes256},
        {"AES authentication code", first, 3, "pw", Encryption::aes256},
        {"data descriptor after AES", first, 4, "pw", Encryption::aes256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        encryption = c.encryption;
        uint32_t writes = 0;
        const ArchiveResult r = second_entry_fails(
            c.path,
            [&] {
                platform_.write_limit = [&, allowed = c.writes_allowed](uint32_t count) {
                    return writes++ < allowed ? count : count / 2;
                };
            },
            c.password);
        EXPECT_EQ(r, ArchiveResult::write_failed) << c.what;
        expect_only_first_entry(c.password ? c.password : "");
    }
}

// A consistency check of the compressor that fails is no write failure: the
// entry fails as a compressor failure, and the check's text is kept for the
// message, whether the entry is made on the writing thread or by a worker.
TEST_F(WriterFailureTest, AFailedCheckOfTheCompressorIsReportedAsSuch) {
    ArchiveHooks hooks;
    hooks.compress_entry = test::failing_compressor_check("wild scan", [](const EntryMaker&) { return true; });
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        std::unique_ptr<Archive> h = open(nullptr, hooks);
        EXPECT_EQ(h->add(test::backed_up_name(stored), stored), ArchiveResult::ok);  // stored: no compressor
        EXPECT_TRUE(h->compressor_check().empty());
        std::vector<ArchiveResult> results;
        h->add_files({second, first}, test::backed_up_name, threads, [&](std::size_t, ArchiveResult r) {
            results.push_back(r);
            return r == ArchiveResult::ok;
        });
        EXPECT_EQ(results, std::vector<ArchiveResult>{ArchiveResult::compressor_failed});
        EXPECT_EQ(h->compressor_check(), "wild scan");
        EXPECT_EQ(h->close(), ArchiveResult::ok);
        const auto a = test::read_archive(archive);
        ASSERT_EQ(a.entries.size(), 1u);
        EXPECT_EQ(a.entries[0].name, stored.substr(1));
        EXPECT_TRUE(test::unzip_accepts(archive));
    }
}

TEST_F(WriterFailureTest, FailedOpenAndRefusedSeek) {
    EXPECT_EQ(second_entry_fails(second, [&] { platform_.open_fails = [](const std::string&) { return true; }; }),
              ArchiveResult::open_failed);
    expect_only_first_entry();
    EXPECT_EQ(second_entry_fails(dir / "missing.txt", [] {}), ArchiveResult::open_failed);
    EXPECT_EQ(second_entry_fails(dir.path(), [] {}), ArchiveResult::open_failed);  // a folder holds no data
    expect_only_first_entry();
}

TEST_F(WriterFailureTest, RefusedSeekStopsTheArchive) {
    std::unique_ptr<Archive> h = open();
    // The source's own seek to its start goes through; the archive's fail.
    platform_.seek_fails = [seeks = 0]() mutable { return seeks++ >= 1; };
    EXPECT_EQ(h->add(test::backed_up_name(first), first), ArchiveResult::seek_failed);
    EXPECT_EQ(h->add(test::backed_up_name(first), first), ArchiveResult::archive_failed);
    platform_.reset();
    h->close();
}

// When a seek of the archive fails, the file position is unknown: closing
// cuts the file where the last complete entry ends and writes the central
// directory there, so the archive holds the entries before the failure.
TEST_F(WriterFailureTest, ALostFilePositionEndsTheArchiveAfterTheLastCompleteEntry) {
    const struct {
        const char* what;
        std::string path;
        const char* password;
        bool read_fails;
        // Given where the second entry starts: whether a seek to `offset` fails.
        std::function<bool(uint64_t start, uint64_t offset)> seek_fails;
    } cases[] = {
        {"seek back to the end after the header rewrite", second, nullptr, false,
         [](uint64_t start, uint64_t offset) { return offset > start; }},
        {"seek back to the end, stored", stored, nullptr, false,
         [](uint64_t start, uint64_t offset) { return offset > start; }},
        {"seek to the header to rewrite", second, nullptr, false,
         [](uint64_t start, uint64_t offset) { return offset == start; }},
        {"seek back over a failed entry", second, nullptr, true, [](uint64_t, uint64_t) { return true; }},
        {"seek back over a failed encrypted entry", second, "pw", true, [](uint64_t, uint64_t) { return true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Archive> h = open(c.password);
        ASSERT_EQ(h->add(test::backed_up_name(first), first), ArchiveResult::ok);
        const uint64_t start = writer_of(*h).write_pos;
        platform_.output_seek_fails = [&c, start](uint64_t offset) { return c.seek_fails(start, offset); };
        if (c.read_fails) platform_.read_fails = [](const std::string&, uint64_t position) { return position > 0; };
        EXPECT_EQ(h->add(test::backed_up_name(c.path), c.path), ArchiveResult::seek_failed);
        EXPECT_EQ(h->add(test::backed_up_name(first), first), ArchiveResult::archive_failed);
        platform_.reset();
        EXPECT_EQ(h->close(), ArchiveResult::ok);
        expect_only_first_entry(c.password ? c.password : "");
        EXPECT_EQ(test::read_archive(archive).directory_offset, start);
    }
}

TEST_F(WriterFailureTest, ALostFilePositionThatCannotBeRegainedFailsTheClose) {
    for (const bool truncate_fails : {true, false}) {
        SCOPED_TRACE(truncate_fails ? "the file cannot be cut" : "the position cannot be set");
        std::unique_ptr<Archive> h = open();
        ASSERT_EQ(h->add(test::backed_up_name(first), first), ArchiveResult::ok);
        const uint64_t start = writer_of(*h).write_pos;
        platform_.output_seek_fails = [start](uint64_t offset) { return offset > start; };
        EXPECT_EQ(h->add(test::backed_up_name(second), second), ArchiveResult::seek_failed);
        if (truncate_fails) {
            platform_.reset();
            platform_.truncate_fails = true;
        } else {
            platform_.output_seek_fails = [](uint64_t) { return true; };
        }
        EXPECT_EQ(h->close(), ArchiveResult::write_failed);
        platform_.reset();
        // Nothing was written at the unknown position: no end record.
        EXPECT_EQ(test::read_part(archive, 0, 1 << 20).find("PK\x05\x06"), std::string::npos);
    }
}

TEST_F(WriterFailureTest, ReadFailureInMidFileIsReportedNotHidden) {
    int reads = 0;
    EXPECT_EQ(
        second_entry_fails(
            second,
            [&] { platform_.read_override = [&](uint8_t*, uint32_t) -> int64_t { return reads++ < 1 ? -2 : -1; }; }),
        ArchiveResult::read_failed);
    expect_only_first_entry();
}

// Serves `size` bytes of 'z' in place of the file's content: a file that
// ended early. Small reads (the program-image test) read the file.
std::function<int64_t(uint8_t*, uint32_t)> source_of_size(uint64_t size) {
    return [left = size](uint8_t* buffer, uint32_t count) mutable -> int64_t {
        if (count < 64) return -2;
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, left));
        std::fill(buffer, buffer + n, 'z');
        left -= n;
        return n;
    };
}

// What query_file says the second time it is asked (once the data is read):
// the file as it is at the end.
std::function<void(platform::FileInfo&)> at_the_end(std::function<void(platform::FileInfo&)> change) {
    return [queries = 0, change](platform::FileInfo& info) mutable {
        if (++queries == 2) change(info);
    };
}

// A file that changes while it is read is left out, whatever the entry's
// kind and protection: an entry holding part of the old content and part of
// the new would match neither.
TEST_F(WriterFailureTest, SourceThatChangesWhileReadIsLeftOut) {
    const struct {
        const char* what;
        std::function<void(test::TestPlatform&)> change;
    } changes[] = {
        {"ends early", [](test::TestPlatform& p) { p.read_override = source_of_size(3000); }},
        {"grows", [](test::TestPlatform& p) { p.file_info = [](platform::FileInfo& info) { info.size -= 1000; }; }},
        {"cut short at the end",
         [](test::TestPlatform& p) { p.file_info = at_the_end([](platform::FileInfo& info) { info.size = 10; }); }},
        {"rewritten in place",
         [](test::TestPlatform& p) { p.file_info = at_the_end([](platform::FileInfo& info) { ++info.write_time; }); }},
    };
    const struct {
        const char* password;
        Encryption encryption;
    } protections[] = {{nullptr, Encryption::zip_crypto}, {"pw", Encryption::zip_crypto}, {"pw", Encryption::aes256}};
    for (const auto& change : changes) {
        for (const std::string& path : {second, stored}) {
            for (const auto& protection : protections) {
                SCOPED_TRACE(std::string(change.what) + ", " + path + (protection.password ? ", encrypted" : ""));
                encryption = protection.encryption;
                EXPECT_EQ(second_entry_fails(
                              path, [&] { change.change(platform_); }, protection.password),
                          ArchiveResult::changed_while_read);
                expect_only_first_entry(protection.password ? protection.password : "");
            }
        }
    }
}

TEST_F(WriterFailureTest, RandomSourceFailureFailsAnEncryptedEntry) {
    for (const Encryption kind : {Encryption::zip_crypto, Encryption::aes256}) {
        encryption = kind;
        EXPECT_EQ(second_entry_fails(
                      second, [&] { platform_.random_fails = true; }, "pw"),
                  ArchiveResult::write_failed);
        expect_only_first_entry("pw");
    }
}

TEST_F(WriterFailureTest, CallerErrors) {
    std::unique_ptr<Archive> h = open();
    EXPECT_EQ(h->add("", first.c_str()), ArchiveResult::name_not_storable);
    EXPECT_EQ(h->add("/", first.c_str()), ArchiveResult::name_not_storable);
    EXPECT_EQ(h->add(test::backed_up_name(first), first), ArchiveResult::ok);
    EXPECT_EQ(close_writer(writer_of(*h)), ArchiveResult::ok);
    EXPECT_EQ(h->add(test::backed_up_name(first), first), ArchiveResult::archive_closed);
    EXPECT_EQ(h->close(), ArchiveResult::ok);
    EXPECT_TRUE(test::unzip_accepts(archive));
}

TEST_F(WriterFailureTest, FailedCloseIsReported) {
    std::unique_ptr<Archive> h = open();
    EXPECT_EQ(h->add(test::backed_up_name(first), first), ArchiveResult::ok);
    platform_.close_fails = true;
    EXPECT_EQ(h->close(), ArchiveResult::write_failed);
    platform_.reset();

    h = open();
    EXPECT_EQ(h->add(test::backed_up_name(first), first), ArchiveResult::ok);
    platform_.write_limit = [](uint32_t count) { return count / 2; };
    EXPECT_EQ(h->close(), ArchiveResult::write_failed);
    platform_.reset();
}

TEST_F(WriterFailureTest, SecondWriterOnTheSameNameIsRefusedWhileTheFirstIsOpen) {
    std::unique_ptr<Archive> h = open();
    EXPECT_EQ(Archive(platform::current(), platform::current()).create(archive), ArchiveResult::open_failed);
    EXPECT_EQ(h->add(test::backed_up_name(first), first), ArchiveResult::ok);
    EXPECT_EQ(h->close(), ArchiveResult::ok);
    EXPECT_TRUE(test::unzip_accepts(archive));
    // Once closed, the archive is still never replaced: a new writer of that
    // name is refused, and the archive stays byte for byte what it was.
    const std::string written = test::read_file(archive);
    EXPECT_EQ(Archive(platform::current(), platform::current()).create(archive), ArchiveResult::open_failed);
    EXPECT_EQ(test::read_file(archive), written);
    EXPECT_TRUE(test::unzip_accepts(archive));
}

}  // namespace
}  // namespace tovik
