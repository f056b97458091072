// The archive check reads back what our writer wrote: clean archives of every
// kind pass (zlib accepts our compressor's streams), and damage done on the
// disk after the writer closed the file, injected through the test platform
// between close and check, fails with the first bad entry named.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "tests/support/test_archive.h"
#include "tests/support/deflate_harness.h"
#include "tests/support/test_platform.h"
#include "tests/support/thread_counts.h"
#include "tests/support/zip_reader.h"
#include "zip/archive.h"
#include "reader/archive_check.h"
#include "reader/src/archive_check_internal.h"
#include "zip/src/archive_writer.h"
#include "zip/src/records.h"
#include "zip/worker_starter.h"

namespace tovik {
namespace {

namespace problem = check_problem;

using ReadHook = std::function<void(uint64_t position, uint8_t* bytes, int64_t& count)>;

// Flips one bit of the byte at `offset` in whatever read covers it.
ReadHook flip_at(uint64_t offset) {
    return [offset](uint64_t position, uint8_t* bytes, int64_t& count) {
        if (count > 0 && offset >= position && offset - position < static_cast<uint64_t>(count)) {
            bytes[offset - position] ^= 0x10;
        }
    };
}

using Kind = test::ProtectionKind;
using test::kAes;
using test::kPlain;
using test::kZipCrypto;

// Public: the damage table's helpers take the fixture as an argument.
class ArchiveCheckTest : public ::testing::Test {
public:
    void SetUp() override {
        const auto noise = test::random_bytes(300'000, 7);
        std::string text(200'000, 'a');
        for (std::size_t i = 0; i < text.size(); i += 5) text[i] = static_cast<char>('a' + noise[i] % 23);
        small = dir / "small.txt";
        big = dir / "big.txt";
        stored = dir / "noise.gz";
        empty = dir / "empty.txt";
        test::write_file(small, "a small file\n");
        test::write_file(big, text);
        test::write_file(stored, std::string(noise.begin(), noise.end()));
        test::write_file(empty, "");
        sources = {small, big, stored, empty};
        archive = dir / "out.zip";
        // The same salts and headers each time, so that damage has the same
        // effect each time.
        platform_.random_source = [](uint8_t* buffer, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) buffer[i] = static_cast<uint8_t>(i * 37 + 11);
        };
    }

    // Writes the sources into a new archive and returns the request that
    // checks it.
    CheckRequest make(const Kind& kind, const std::vector<std::string>& paths,
                      uint64_t zip64_reserve = kZip64ReserveSize) {
        std::remove(archive.c_str());  // the writer never replaces an archive
        std::unique_ptr<Archive> h = test::create_archive(archive.c_str(), kind.password, kind.encryption);
        EXPECT_NE(h, nullptr);
        writer_of(*h).zip64_reserve = zip64_reserve;
        for (const std::string& path : paths) EXPECT_EQ(h->add(test::backed_up_name(path), path), ArchiveResult::ok);
        // As the run asks: the names the writer stored, with their attributes.
        EntryNames written = h->entry_names();
        EXPECT_EQ(h->close(), ArchiveResult::ok);
        CheckRequest request;
        request.path = archive;
        request.protection = test::protection_of(kind.password, kind.encryption);
        request.names = std::move(written);
        return request;
    }
    CheckRequest make(const Kind& kind) { return make(kind, sources); }

    // Where the data of the entry stored under `name` begins.
    uint64_t data_start(const std::string& name) {
        for (const auto& e : test::read_archive(archive).entries) {
            if (e.name == name) return e.offset + 30 + e.name.size() + e.local_extra.size();
        }
        ADD_FAILURE() << "no entry " << name;
        return 0;
    }
    uint64_t packed_size(const std::string& name) {
        for (const auto& e : test::read_archive(archive).entries) {
            if (e.name == name) return e.packed_size;
        }
        return 0;
    }
    // Where the central header of the index-th entry begins.
    uint64_t central_header(std::size_t index) {
        const auto a = test::read_archive(archive);
        uint64_t at = a.directory_offset;
        for (std::size_t i = 0; i < index; ++i) at += 46 + a.entries[i].name.size() + a.entries[i].central_extra.size();
        return at;
    }

    static std::string stored_name(const std::string& path) { return path.substr(1); }

    test::TempDir dir;
    test::TestPlatform platform_;
    std::string small, big, stored, empty, archive;
    std::vector<std::string> sources;
};

TEST_F(ArchiveCheckTest, CleanArchivesOfEveryKindPass) {
    for (const Kind& kind : {kPlain, kZipCrypto, kAes}) {
        for (const unsigned threads : test::one_and_several_threads()) {
            SCOPED_TRACE(std::string(kind.what) + ", threads " + std::to_string(threads));
            CheckRequest request = make(kind);
            request.threads = threads;
            std::vector<std::pair<uint64_t, uint64_t>> calls;
            request.progress = [&](uint64_t done, uint64_t total) { calls.emplace_back(done, total); };
            const CheckResult r = check_archive(platform::current(), request);
            EXPECT_EQ(r.outcome, CheckOutcome::intact) << r.entry << ": " << r.problem;
            EXPECT_EQ(r.entry, "");
            EXPECT_EQ(r.problem, "");
            // From nothing to all the entries' bytes, never backwards.
            const uint64_t total = test::read_archive(archive).directory_offset;
            ASSERT_GE(calls.size(), 2u);
            EXPECT_EQ(calls.front(), std::make_pair(uint64_t{0}, total));
            EXPECT_EQ(calls.back(), std::make_pair(total, total));
            for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].first, calls[i].first);
            // Read from the disk, through the platform's own opening.
            ASSERT_FALSE(platform_.checked.empty());
            EXPECT_EQ(platform_.checked.back(), archive);
        }
    }
}

TEST_F(ArchiveCheckTest, StoredNamesAndAnEmptyArchivePass) {
    CheckRequest request = make(kPlain);
    request.names = test::backed_up_names(sources);
    EXPECT_EQ(check_archive(platform::current(), request).outcome, CheckOutcome::intact);

    CheckRequest none = make(kZipCrypto, {});
    const CheckResult r = check_archive(platform::current(), none);
    EXPECT_EQ(r.outcome, CheckOutcome::intact) << r.problem;
}

// Entries whose sizes went into zip64 fields (the writer is told that a few
// bytes need them, as gigabytes would), with and without a data descriptor.
TEST_F(ArchiveCheckTest, Zip64SizesPass) {
    for (const Kind& kind : {kPlain, kZipCrypto, kAes}) {
        SCOPED_TRACE(kind.what);
        CheckRequest request = make(kind, {small, big}, 1);
        const auto a = test::read_archive(archive);
        ASSERT_EQ(a.entries.size(), 2u);
        ASSERT_EQ(a.entries[1].local_zip64.size(), 2u) << "the sizes are in zip64 fields";
        const CheckResult r = check_archive(platform::current(), request);
        EXPECT_EQ(r.outcome, CheckOutcome::intact) << r.entry << ": " << r.problem;
    }
}

TEST(EntryNames, KeepsEachNameWithTheSharedPrefixOnce) {
    EntryNames names(std::string("/home/me/Docs/"));
    for (const char* name : {"/home/me/Docs/a.txt", "/elsewhere/b.txt", "/home/me/Docs/", "/home/me/Docs/sub/c"}) {
        names.push_back(name);
    }
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "/home/me/Docs/a.txt");
    EXPECT_EQ(names[1], "/elsewhere/b.txt");
    EXPECT_EQ(names[2], "/home/me/Docs/");
    EXPECT_EQ(names[3], "/home/me/Docs/sub/c");
    const EntryNames none;
    EXPECT_TRUE(none.empty());
    const EntryNames listed{"x", "", "yz"};
    EXPECT_EQ(listed[0] + "|" + listed[1] + "|" + listed[2], "x||yz");
}

// Out of threads (a process limit): the check goes on with those that
// started, or on the calling thread alone.
TEST(EntryNames, KeepTheAttributesTheyAreGivenWith) {
    EntryNames names(std::string("/d/"));
    names.push_back("/d/a", 0x81A40000u);
    names.push_back("/e/b", 0x41ED0010u);
    EXPECT_EQ(names[1], "/e/b");
    EXPECT_EQ(names.external_attributes(0), 0x81A40000u);
    EXPECT_EQ(names.external_attributes(1), 0x41ED0010u);
    const EntryNames without{"/d/a"};
    EXPECT_FALSE(without.external_attributes(0)) << "names alone compare no attributes";
}

TEST_F(ArchiveCheckTest, ThreadsTheSystemRefusesDoNotStopTheCheck) {
    CheckRequest request = make(kZipCrypto, sources);
    request.threads = 3;
    for (const int allowed : {0, 1}) {
        int started = 0;
        request.start_worker = [&](std::function<void()> body) {
            if (started == allowed)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            ++started;
            return std::thread(std::move(body));
        };
        const CheckResult r = check_archive(platform::current(), request);
        EXPECT_EQ(r.outcome, CheckOutcome::intact) << allowed << " " << r.entry << ": " << r.problem;
    }
}

TEST_F(ArchiveCheckTest, EntriesMadeInParallelPass) {
    for (const Kind& kind : {kPlain, kAes}) {
        SCOPED_TRACE(kind.what);
        std::remove(archive.c_str());
        std::unique_ptr<Archive> h = test::create_archive(archive.c_str(), kind.password, kind.encryption);
        ASSERT_NE(h, nullptr);
        h->add_files(sources, test::backed_up_name, 2,
                     [](std::size_t, ArchiveResult r) { return r == ArchiveResult::ok; });
        ASSERT_EQ(h->close(), ArchiveResult::ok);
        CheckRequest request;
        request.path = archive;
        request.protection = test::protection_of(kind.password, kind.encryption);
        request.names = test::backed_up_names(sources);
        const CheckResult r = check_archive(platform::current(), request);
        EXPECT_EQ(r.outcome, CheckOutcome::intact) << r.entry << ": " << r.problem;
    }
}

TEST_F(ArchiveCheckTest, DamageOnTheDiskNamesTheFirstBadEntry) {
    struct Case {
        const char* what;
        Kind kind;
        // The damage, given the test with the archive written.
        std::function<ReadHook(ArchiveCheckTest&)> damage;
        std::string entry;  // the stored name, or empty
        const char* problem;
    };
    const auto in_data = [](const std::string& path, uint64_t fraction_of_16) {
        return [path, fraction_of_16](ArchiveCheckTest& t) {
            const std::string name = stored_name(path);
            return flip_at(t.data_start(name) + t.packed_size(name) * fraction_of_16 / 16);
        };
    };
    const auto at_data = [](const std::string& path, uint64_t offset) {
        return [path, offset](ArchiveCheckTest& t) { return flip_at(t.data_start(stored_name(path)) + offset); };
    };
    // The byte at `offset` from the end of the entry's data (0: its last).
    const auto before_end = [](const std::string& path, uint64_t offset) {
        return [path, offset](ArchiveCheckTest& t) {
            const std::string name = stored_name(path);
            return flip_at(t.data_start(name) + t.packed_size(name) - 1 - offset);
        };
    };
    // The byte at `offset` after the entry's data: in its data descriptor.
    const auto after_data = [](const std::string& path, uint64_t offset) {
        return [path, offset](ArchiveCheckTest& t) {
            const std::string name = stored_name(path);
            return flip_at(t.data_start(name) + t.packed_size(name) + offset);
        };
    };
    const auto in_central = [](std::size_t index, uint64_t offset) {
        return [index, offset](ArchiveCheckTest& t) { return flip_at(t.central_header(index) + offset); };
    };
    const auto in_local = [](std::size_t index, uint64_t offset) {
        return [index, offset](ArchiveCheckTest& t) {
            return flip_at(test::read_archive(t.archive).entries[index].offset + offset);
        };
    };
    const auto from_end = [](uint64_t back) {
        return [back](ArchiveCheckTest& t) { return flip_at(test::read_archive(t.archive).file_size - back); };
    };
    const Case cases[] = {
        // What zlib makes of a flipped bit depends on where it falls: other
        // data, a broken code, or a stream that ends elsewhere. (A bit in
        // the padding after the stream's last code would go unseen: no
        // reader looks at it.)
        {"deflated entry", kPlain, in_data(big, 8), stored_name(big), problem::kChecksum},
        {"deflated entry's first byte", kPlain, at_data(small, 0), stored_name(small), problem::kCompressed},
        {"stored entry", kPlain, in_data(stored, 8), stored_name(stored), problem::kChecksum},
        {"deflated entry, traditional encryption", kZipCrypto, in_data(big, 8), stored_name(big),
         problem::kCompressedSize},
        {"stored entry, traditional encryption", kZipCrypto, in_data(stored, 8), stored_name(stored),
         problem::kChecksum},
        {"encryption header's check byte", kZipCrypto, at_data(small, 11), stored_name(small), problem::kPasswordCheck},
        {"deflated entry, AES", kAes, in_data(big, 8), stored_name(big), problem::kAesCode},
        {"stored entry, AES", kAes, in_data(stored, 8), stored_name(stored), problem::kAesCode},
        {"AES authentication code", kAes, before_end(small, 0), stored_name(small), problem::kAesCode},
        {"AES verifier", kAes, at_data(big, 17), stored_name(big), problem::kAesVerifier},
        {"AES salt", kAes, at_data(big, 3), stored_name(big), problem::kAesVerifier},
        {"central CRC", kPlain, in_central(1, 16), stored_name(big), problem::kLocalDiffers},
        {"central size", kPlain, in_central(2, 24), stored_name(stored), problem::kLocalDiffers},
        {"central CRC, data descriptor", kZipCrypto, in_central(1, 16), stored_name(big), problem::kDescriptor},
        {"central name", kPlain, in_central(2, 50), stored_name(stored), problem::kRenamed},
        {"central external attributes", kPlain, in_central(1, 38), stored_name(big), problem::kAttributes},
        {"central attributes' file type", kAes, in_central(2, 41), stored_name(stored), problem::kAttributes},
        {"central attributes' mode", kZipCrypto, in_central(0, 40), stored_name(small), problem::kAttributes},
        {"central internal attributes", kPlain, in_central(3, 36), stored_name(empty), problem::kAttributes},
        {"central version made by's system", kAes, in_central(0, 5), stored_name(small), problem::kAttributes},
        {"central version made by's version", kPlain, in_central(1, 4), stored_name(big), problem::kAttributes},
        {"central signature", kPlain, in_central(3, 0), stored_name(empty), problem::kDirectory},
        {"central offset", kPlain, in_central(1, 42), stored_name(big), problem::kLocalHeader},
        {"local signature", kPlain, in_local(0, 1), stored_name(small), problem::kLocalHeader},
        {"local name", kPlain, in_local(1, 32), stored_name(big), problem::kLocalDiffers},
        {"local time", kAes, in_local(2, 11), stored_name(stored), problem::kLocalDiffers},
        {"data descriptor's CRC", kZipCrypto, after_data(stored, 5), stored_name(stored), problem::kDescriptor},
        {"data descriptor's signature", kAes, after_data(big, 0), stored_name(big), problem::kDescriptor},
        {"end record's entry count", kPlain, from_end(12), "", problem::kEndRecord},
        {"end record's signature", kPlain, from_end(22), "", problem::kEndRecord},
        {"end record's directory offset", kPlain, from_end(6), "", problem::kEndRecord},
    };
    for (const Case& c : cases) {
        CheckRequest request = make(c.kind);
        platform_.check_read = c.damage(*this);
        // One by one, and side by side, where the entries after a bad one
        // may be checked first.
        for (const unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            request.threads = threads;
            const CheckResult r = check_archive(platform::current(), request);
            EXPECT_EQ(r.outcome, CheckOutcome::damaged);
            EXPECT_EQ(r.entry, c.entry);
            EXPECT_EQ(r.problem, c.problem);
        }
        platform_.check_read = nullptr;
        // Undamaged, the same archive passes.
        EXPECT_EQ(check_archive(platform::current(), request).outcome, CheckOutcome::intact);
    }
}

// Whatever byte is damaged, the check ends in an answer about the archive:
// damaged, in a named entry or in none; intact only where no reader looks
// (`unread` below lists those bytes), and there it may be either.
TEST_F(ArchiveCheckTest, EveryDamagedByteGivesAnAnswer) {
    const std::string tiny = dir / "tiny.txt";
    test::write_file(tiny, "tiny, tiny, tiny\n");
    for (const Kind& kind : {kPlain, kZipCrypto, kAes}) {
        SCOPED_TRACE(kind.what);
        CheckRequest request = make(kind, {small, tiny});
        request.threads = 1;
        const auto a = test::read_archive(archive);
        const uint64_t size = a.file_size;
        // [begin, end) of the bytes that no reader takes anything from.
        std::vector<std::pair<uint64_t, uint64_t>> unread;
        for (std::size_t i = 0; i < a.entries.size(); ++i) {
            const auto& e = a.entries[i];
            // With a data descriptor, readers take the CRC and sizes from it
            // and from the central header, not from the local header.
            if (e.has_descriptor) unread.emplace_back(e.offset + 14, e.offset + 26);
            // The local extended timestamp's access and creation times,
            // which have no central counterpart to be compared with (its
            // modification time has, and is checked).
            const uint64_t extra = e.offset + 30 + e.name.size();
            for (std::size_t at = 0; at + 4 <= e.local_extra.size();) {
                const unsigned tag = e.local_extra[at] | e.local_extra[at + 1] << 8;
                const std::size_t length = e.local_extra[at + 2] | e.local_extra[at + 3] << 8;
                if (tag == 0x5455 && length > 5) unread.emplace_back(extra + at + 4 + 5, extra + at + 4 + length);
                at += 4 + length;
            }
            // A deflate stream's last byte may end in padding bits after its
            // final code (AES entries end in their authentication code).
            if (e.method == 8) {
                const uint64_t data_end = extra + e.local_extra.size() + e.packed_size;
                unread.emplace_back(data_end - 1, data_end);
            }
        }
        const auto is_unread = [&](uint64_t at) {
            return std::any_of(unread.begin(), unread.end(),
                               [at](const auto& r) { return at >= r.first && at < r.second; });
        };
        int found = 0;
        for (uint64_t at = 0; at < size; ++at) {
            platform_.check_read = flip_at(at);
            const CheckResult r = check_archive(platform::current(), request);
            ASSERT_TRUE(r.outcome == CheckOutcome::intact || r.outcome == CheckOutcome::damaged) << at;
            if (!is_unread(at)) {
                EXPECT_EQ(r.outcome, CheckOutcome::damaged) << "byte " << at << " of " << size;
            }
            if (r.outcome == CheckOutcome::damaged) {
                ++found;
                EXPECT_TRUE(r.entry.empty() || r.entry == stored_name(small) || r.entry == stored_name(tiny)) << at;
                EXPECT_FALSE(r.problem.empty()) << at;
            }
        }
        platform_.check_read = nullptr;
        EXPECT_GT(found, 0);
    }
}

TEST_F(ArchiveCheckTest, ACutFileEndsEarly) {
    const CheckRequest request = make(kPlain);
    const uint64_t full = test::read_archive(archive).file_size;
    for (const uint64_t cut : {full - 1, full / 2, uint64_t{10}, uint64_t{0}}) {
        SCOPED_TRACE(cut);
        platform_.file_info = [cut](platform::FileInfo& info) { info.size = std::min(info.size, cut); };
        platform_.check_read = [cut](uint64_t position, uint8_t*, int64_t& count) {
            count = position >= cut ? 0 : std::min<int64_t>(count, static_cast<int64_t>(cut - position));
        };
        const CheckResult r = check_archive(platform::current(), request);
        EXPECT_EQ(r.outcome, CheckOutcome::damaged);
        EXPECT_EQ(r.entry, "");
        EXPECT_EQ(r.problem, problem::kEndsEarly);
    }
}

TEST_F(ArchiveCheckTest, FailedReadsAndOpeningsLeaveTheArchiveUnread) {
    const CheckRequest request = make(kPlain);
    platform_.check_read = [](uint64_t, uint8_t*, int64_t& count) { count = -1; };
    CheckResult r = check_archive(platform::current(), request);
    EXPECT_EQ(r.outcome, CheckOutcome::unreadable);
    EXPECT_EQ(r.problem, problem::kCannotRead);
    // A read that fails inside an entry names it.
    const uint64_t from = data_start(stored_name(stored));
    platform_.check_read = [from](uint64_t position, uint8_t*, int64_t& count) {
        if (position + count > from && position < from + 1) count = -1;
    };
    r = check_archive(platform::current(), request);
    EXPECT_EQ(r.outcome, CheckOutcome::unreadable);
    EXPECT_EQ(r.problem, problem::kCannotRead);
    platform_.check_read = nullptr;

    CheckRequest missing = request;
    missing.path = dir / "missing.zip";
    r = check_archive(platform::current(), missing);
    EXPECT_EQ(r.outcome, CheckOutcome::unreadable);
    EXPECT_EQ(r.problem, problem::kCannotOpen);
}

TEST_F(ArchiveCheckTest, TheEntriesMustBeThoseTheRunAdded) {
    const std::string extra = dir / "extra.txt";
    struct Case {
        const char* what;
        std::vector<std::string> names;  // what the run says it added
        std::string entry;
        const char* problem;
    };
    const Case cases[] = {
        {"one more at the end", {small, big, stored, empty, extra}, stored_name(extra), problem::kMissing},
        {"one more in the middle", {small, extra, big, stored, empty}, stored_name(extra), problem::kMissing},
        {"one fewer at the end", {small, big, stored}, stored_name(empty), problem::kNotAdded},
        {"one fewer in the middle", {small, stored, empty}, stored_name(big), problem::kNotAdded},
        {"two swapped", {small, stored, big, empty}, stored_name(stored), problem::kOutOfOrder},
        {"another name", {small, big, extra, empty}, stored_name(extra), problem::kRenamed},
        {"none", {}, stored_name(small), problem::kNotAdded},
    };
    CheckRequest request = make(kPlain);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        request.names = test::backed_up_names(c.names);
        const CheckResult r = check_archive(platform::current(), request);
        EXPECT_EQ(r.outcome, CheckOutcome::damaged);
        EXPECT_EQ(r.entry, c.entry);
        EXPECT_EQ(r.problem, c.problem);
    }
}

TEST_F(ArchiveCheckTest, TheEntriesMustBeEncryptedAsAsked) {
    struct Case {
        Kind written;
        Kind asked;
    };
    for (const Case& c : {Case{kPlain, kZipCrypto}, Case{kZipCrypto, kPlain}, Case{kZipCrypto, kAes},
                          Case{kAes, kZipCrypto}, Case{kAes, kPlain}}) {
        SCOPED_TRACE(std::string(c.written.what) + " checked as " + c.asked.what);
        CheckRequest request = make(c.written);
        request.protection = test::protection_of(c.asked.password, c.asked.encryption);
        const CheckResult r = check_archive(platform::current(), request);
        EXPECT_EQ(r.outcome, CheckOutcome::damaged);
        EXPECT_EQ(r.entry, stored_name(small));
        EXPECT_EQ(r.problem, problem::kEncryption);
    }
}

TEST_F(ArchiveCheckTest, AWrongPasswordIsCaught) {
    for (const Kind& kind : {kZipCrypto, kAes}) {
        SCOPED_TRACE(kind.what);
        CheckRequest request = make(kind);
        request.protection->password = "other";
        const CheckResult r = check_archive(platform::current(), request);
        EXPECT_EQ(r.outcome, CheckOutcome::damaged);
        EXPECT_EQ(r.entry, stored_name(small));
        EXPECT_EQ(r.problem, kind.encryption == Encryption::aes256 ? problem::kAesVerifier : problem::kPasswordCheck);
    }
}

TEST_F(ArchiveCheckTest, AbortStopsTheCheck) {
    CheckRequest request = make(kPlain);
    std::atomic<bool> abort{true};
    request.abort = &abort;
    EXPECT_EQ(check_archive(platform::current(), request).outcome, CheckOutcome::aborted);

    // Set while the check runs: no further progress is reported.
    const std::string bigger = dir / "bigger.gz";
    const auto noise = test::random_bytes(6u << 20, 3);
    test::write_file(bigger, std::string(noise.begin(), noise.end()));
    request = make(kPlain, {small, bigger, big});
    // The checking threads' reads past their first megabytes wait for the
    // abort, so that they cannot check everything before the first report
    // of progress, where the abort is set: the check would then have nothing
    // left to stop. The calling thread reports as it reads, and never waits.
    std::mutex mutex;
    std::condition_variable aborted;
    const auto calling_thread = std::this_thread::get_id();
    std::atomic<int64_t> read_by_threads{0};
    platform_.check_read = [&](uint64_t, uint8_t*, int64_t& count) {
        if (std::this_thread::get_id() == calling_thread || read_by_threads.fetch_add(count) < (4 << 20)) return;
        std::unique_lock lock(mutex);
        aborted.wait(lock, [&] { return abort.load(); });
    };
    for (const unsigned threads : test::one_and_several_threads()) {
        SCOPED_TRACE(threads);
        abort = false;
        read_by_threads = 0;
        request.abort = &abort;
        request.threads = threads;
        int calls_after_abort = 0;
        request.progress = [&](uint64_t done, uint64_t) {
            if (abort) ++calls_after_abort;
            if (done > 0) {
                const std::lock_guard lock(mutex);
                abort = true;
                aborted.notify_all();
            }
        };
        const CheckResult r = check_archive(platform::current(), request);
        EXPECT_EQ(r.outcome, CheckOutcome::aborted);
        EXPECT_EQ(r.entry, "");
        EXPECT_EQ(calls_after_abort, 0);
    }
    platform_.check_read = nullptr;
}

uint64_t peak_memory_bytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

// Heavy: a 4.5 GiB entry (zeros, in the holes of a sparse file) and one past
// 4 GiB are read back whole, in little memory, damage past 4 GiB included.
TEST_F(ArchiveCheckTest, HeavyEntriesPast4GiB) {
    const uint64_t big_size = 9ull << 29;
    const std::string huge = dir / "huge.gz";
    test::write_file(huge, "");
    platform_.sparse_zero_writes = true;
    platform_.file_info = [&](platform::FileInfo& info) {
        if (info.size == 0) info.size = big_size;
    };
    platform_.read_override = test::zeros(big_size);
    std::unique_ptr<Archive> h = test::create_archive(archive.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->add(test::backed_up_name(huge), huge), ArchiveResult::ok);
    platform_.read_override = nullptr;
    platform_.file_info = nullptr;
    ASSERT_EQ(h->add(test::backed_up_name(small), small), ArchiveResult::ok);
    ASSERT_EQ(h->close(), ArchiveResult::ok);
    const auto a = test::read_archive(archive);
    ASSERT_TRUE(a.zip64_end.has_value());
    ASSERT_GT(a.entries[1].offset, 4ull << 30);

    CheckRequest request;
    request.path = archive;
    request.names = test::backed_up_names({huge, small});
    const uint64_t peak_before = peak_memory_bytes();
    CheckResult r = check_archive(platform::current(), request);
    EXPECT_EQ(r.outcome, CheckOutcome::intact) << r.entry << ": " << r.problem;
    EXPECT_LT(peak_memory_bytes(), peak_before + (100u << 20)) << "the check's memory does not grow with the entry";

    platform_.check_read = flip_at(data_start(stored_name(huge)) + (9ull << 29) - 100);
    r = check_archive(platform::current(), request);
    EXPECT_EQ(r.outcome, CheckOutcome::damaged);
    EXPECT_EQ(r.entry, stored_name(huge));
    EXPECT_EQ(r.problem, problem::kChecksum);
}

}  // namespace
}  // namespace tovik
