// Taking entries over from an earlier archive: the repeat archive is the one
// compressing everything again writes, byte for byte; a file changed with its
// size and time kept, and damage in the earlier archive's data down to a bit
// that inflating never looks at, get the file compressed again; an archive
// that cannot serve as a whole is passed over.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "deflate/deflate.h"
#include "reader/archive_check.h"
#include "reader/earlier_archive.h"
#include "tests/support/deflate_harness.h"
#include "tests/support/test_archive.h"
#include "tests/support/test_platform.h"
#include "tests/support/thread_counts.h"
#include "tests/support/zip_reader.h"
#include "zip/archive.h"

namespace tovik {
namespace {

using Kind = test::ProtectionKind;
using test::kAes;
using test::kPlain;
using test::kZipCrypto;
const Kind kKinds[] = {kPlain, kZipCrypto, kAes};

// What zlib makes of a raw deflate stream: the bytes, and the bits of the
// last byte that it left unused; nothing when it is no whole stream.
struct Inflated {
    std::string bytes;
    int unused_bits = 0;
};
std::optional<Inflated> zlib_inflate(const std::string& deflated) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
    std::string out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    Inflated result;
    int status = Z_OK;
    // Block by block: after the last one, zlib tells how many bits of its
    // byte it did not use, before it drops them.
    while (status == Z_OK) {
        status = inflate(&z, Z_BLOCK);
        if ((z.data_type & 192) == 192) result.unused_bits = z.data_type & 7;
    }
    result.bytes = out.substr(0, out.size() - z.avail_out);
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return result;
}

// zlib's raw deflate stream of `bytes` at `level`, as another writer makes it.
std::string zlib_deflate(const std::string& bytes, int level) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// An archive of one entry, `name` holding `content` as the stream
// `deflated`, with nothing but what every reader needs: as another writer
// could make it.
std::string one_entry_archive(const std::string& name, const std::string& content, const std::string& deflated) {
    std::string zip;
    const auto put = [&zip](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) zip += static_cast<char>(value >> (8 * i));
    };
    const auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    // What the local and the central header share, from the version needed on.
    const auto common = [&] {
        put(20, 2), put(0, 2), put(8, 2), put(0, 2), put(0x21, 2), put(crc, 4);
        put(static_cast<uint32_t>(deflated.size()), 4), put(static_cast<uint32_t>(content.size()), 4);
        put(static_cast<uint32_t>(name.size()), 2), put(0, 2);
    };
    put(0x04034b50, 4), common();
    zip += name + deflated;
    const auto directory = static_cast<uint32_t>(zip.size());
    put(0x02014b50, 4), put(20, 2), common();
    put(0, 2), put(0, 2), put(0, 2), put(0, 4), put(0, 4);
    zip += name;
    const auto directory_size = static_cast<uint32_t>(zip.size()) - directory;
    put(0x06054b50, 4), put(0, 2), put(0, 2), put(1, 2), put(1, 2), put(directory_size, 4), put(directory, 4);
    put(0, 2);
    return zip;
}

// Where two archives first differ, for a failure's message.
std::string first_difference(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return "first difference at byte " + std::to_string(i) + " of " + std::to_string(a.size()) + " and " +
           std::to_string(b.size());
}

class EarlierArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each past the reader's 64 KiB pieces, and small enough for the
        // threaded cases to run under ThreadSanitizer.
        const auto noise = test::random_bytes(70'000, 3);
        std::string text(90'000, 'a');
        for (std::size_t i = 0; i < text.size(); i += 3)
            text[i] = static_cast<char>('a' + noise[i % noise.size()] % 19);
        small = dir / "small.txt";
        big = dir / "text.txt";
        random = dir / "noise.bin";
        empty = dir / "empty.txt";
        packed = dir / "packed.gz";
        test::write_file(small, "a small file\n");
        test::write_file(big, text);
        test::write_file(random, std::string(noise.begin(), noise.end()));
        test::write_file(empty, "");
        test::write_file(packed, std::string(noise.begin(), noise.begin() + 1000));
        paths = {small, big, random, empty, packed};
        // Reading a file may move its access time (relatime moves it once
        // after each change, at a moment no test chooses), which its entry
        // records: archives compared byte for byte see fixed times.
        platform_.file_info = [](platform::FileInfo& info) {
            info.access_time = info.write_time = info.creation_time = 133'538'832'000'000'000;
        };
    }

    // The random bytes of encryption as a seeded generator gives them: the
    // same seed, the same headers and salts.
    void seed(uint32_t value) {
        auto generator = std::make_shared<std::mt19937>(value);
        platform_.random_source = [generator](uint8_t* buffer, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) buffer[i] = static_cast<uint8_t>((*generator)());
        };
    }

    // Writes the files into a new archive, taking entries over from
    // `earlier` where given; how many were taken over.
    // With workers, the writing thread only writes: every file is opened,
    // and read, by a worker, a file made again once its take-over was given
    // up included.
    uint64_t write(const std::string& path, const Kind& kind, const EarlierArchive* earlier, unsigned threads = 1) {
        std::remove(path.c_str());
        Archive archive(platform::current(), platform::current(),
                        ArchiveOptions{.protection = test::protection_of(kind.password, kind.encryption),
                                       .earlier = earlier,
                                       .hooks = {}});
        EXPECT_EQ(archive.create(path), ArchiveResult::ok);
        std::atomic<int> opened_here = 0;
        platform_.open_fails = [&opened_here, writing = std::this_thread::get_id()](const std::string&) {
            if (std::this_thread::get_id() == writing) ++opened_here;
            return false;
        };
        archive.add_files(paths, test::backed_up_name, threads, [](std::size_t, ArchiveResult result) {
            EXPECT_EQ(result, ArchiveResult::ok);
            return true;
        });
        platform_.open_fails = {};
        if (threads > 1) {
            EXPECT_EQ(opened_here, 0) << "files opened on the writing thread";
        }
        taken_over = archive.taken_over();
        EXPECT_EQ(archive.close(), ArchiveResult::ok);
        return taken_over.size();
    }

    std::unique_ptr<EarlierArchive> open(const std::string& path, const Kind& kind) {
        return open_earlier_archive(platform_, path, test::protection_of(kind.password, kind.encryption));
    }

    // The old archive, written with the first run's random bytes, opened.
    std::unique_ptr<EarlierArchive> old_archive(const Kind& kind) {
        seed(1);
        write(old_zip, kind, nullptr);
        return open(old_zip, kind);
    }

    // The old archive, the archive a full run writes now, and the one a run
    // taking entries over from the old one writes now (with the full run's
    // random bytes); how many entries that one took over.
    uint64_t old_full_and_repeat(const Kind& kind, unsigned threads = 1, const std::function<void()>& between = {}) {
        seed(1);
        write(old_zip, kind, nullptr, threads);
        if (between) between();
        seed(2);
        write(full_zip, kind, nullptr, threads);
        const std::unique_ptr<EarlierArchive> earlier = open(old_zip, kind);
        EXPECT_NE(earlier, nullptr);
        seed(2);
        return write(repeat_zip, kind, earlier.get(), threads);
    }

    // Where the deflated bytes of the entry stored under the path begin in
    // the old archive, and how many there are.
    std::pair<uint64_t, uint64_t> deflated_span(const std::string& path, const Kind& kind) {
        for (const auto& e : test::read_archive(old_zip).entries) {
            if ("/" + e.name == path || e.name == path) {
                const uint64_t start = e.offset + 30 + e.name.size() + e.local_extra.size() + kind.prefix;
                const uint64_t size = e.packed_size - kind.prefix -
                                      (kind.encryption == Encryption::aes256 && kind.password ? 10 : 0);
                return {start, size};
            }
        }
        ADD_FAILURE() << "no entry for " << path;
        return {0, 0};
    }

    // The hard case for tools that trust time stamps: a byte changed, the
    // size and the modification time as they were.
    static void change_keeping_size_and_time(const std::string& path, std::size_t at) {
        const auto time = std::filesystem::last_write_time(path);
        std::string bytes = test::read_file(path);
        bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        test::write_file(path, bytes);
        std::filesystem::last_write_time(path, time);
        // The entries' headers carry the access time at opening: one later
        // than the change time is one that reading no longer moves
        // (relatime), so that the runs after this see the same.
        const timespec times[2] = {{::time(nullptr) + 86'400, 0}, {0, UTIME_OMIT}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    void flip(uint64_t offset, uint8_t mask) {
        std::string bytes = test::read_file(old_zip);
        ASSERT_LT(offset, bytes.size());
        bytes[offset] = static_cast<char>(bytes[offset] ^ mask);
        test::write_file(old_zip, bytes);
    }

    void expect_same_as_full(const Kind& kind) {
        // Compared whole, but not printed whole.
        const std::string repeat = test::read_file(repeat_zip), full = test::read_file(full_zip);
        EXPECT_TRUE(repeat == full) << "the repeat archive is the full run's: " << first_difference(repeat, full);
        CheckRequest request;
        request.path = repeat_zip;
        request.protection = test::protection_of(kind.password, kind.encryption);
        request.names = test::backed_up_names(paths);
        const CheckResult checked = check_archive(platform::current(), request);
        EXPECT_EQ(checked.outcome, CheckOutcome::intact) << checked.entry << ": " << checked.problem;
        // unzip knows no AES; the check above read those entries with zlib.
        if (kind.encryption != Encryption::aes256 || kind.password == nullptr) {
            EXPECT_TRUE(test::unzip_accepts(repeat_zip, kind.password ? kind.password : ""));
        }
    }

    test::TempDir dir;
    test::TestPlatform platform_;
    std::string small, big, random, empty, packed;
    std::vector<std::string> paths;
    // What the latest write took over.
    std::vector<TakenOverEntry> taken_over;
    std::string old_zip = dir / "old.zip", full_zip = dir / "full.zip", repeat_zip = dir / "repeat.zip";
};

// Every deflated entry is taken over (the .gz file is stored, which costs
// no compressing), and the archive is the full run's to the byte: with a
// password, each entry enciphered afresh with the new run's random bytes.
TEST_F(EarlierArchiveTest, RepeatArchiveIsTheFullRunsToTheByte) {
    for (const Kind& kind : kKinds) {
        for (const unsigned threads : test::one_and_several_threads()) {
            SCOPED_TRACE(std::string(kind.what) + ", threads " + std::to_string(threads));
            EXPECT_EQ(old_full_and_repeat(kind, threads), 4u);
            expect_same_as_full(kind);
            if (kind.password != nullptr) {
                EXPECT_FALSE(test::read_file(repeat_zip) == test::read_file(old_zip)) << "enciphered afresh";
            }
        }
    }
}

TEST_F(EarlierArchiveTest, FileChangedWithItsSizeAndTimeKeptIsCompressedAgain) {
    for (const Kind& kind : kKinds) {
        for (const unsigned threads : test::one_and_several_threads()) {
            SCOPED_TRACE(std::string(kind.what) + ", threads " + std::to_string(threads));
            const uint64_t taken = old_full_and_repeat(kind, threads,
                                                       [&] { change_keeping_size_and_time(big, 70'000); });
            EXPECT_EQ(taken, 3u);
            expect_same_as_full(kind);
        }
    }
}

// A file found changed only after the writer has written the first pieces
// of the data taken over (as a large file at the head of the order is
// streamed) is made again by its worker, and written in the place given
// back. The worker's read near the change waits until those pieces are in
// the archive.
TEST_F(EarlierArchiveTest, AFileFoundChangedAfterPiecesWereWrittenIsMadeAgainInTheirPlace) {
    const std::string late = dir / "late.bin";
    const auto noise = test::random_bytes(400'000, 7);
    paths = {late, small, big};
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        test::write_file(late, std::string(noise.begin(), noise.end()));
        seed(1);
        write(old_zip, kind, nullptr, 3);
        change_keeping_size_and_time(late, 395'000);
        seed(2);
        write(full_zip, kind, nullptr, 3);
        const std::unique_ptr<EarlierArchive> earlier = open(old_zip, kind);
        ASSERT_NE(earlier, nullptr);

        std::mutex mutex;
        std::condition_variable grown;
        uint64_t archive_end = 0;
        bool waited_in_vain = false;
        platform_.write_fails = [&](uint64_t position, uint32_t count) {
            std::lock_guard lock(mutex);
            archive_end = std::max(archive_end, position + count);
            grown.notify_all();
            return false;
        };
        // Well past the first piece of data the worker hands over, and
        // before the byte that changed.
        platform_.read_fails = [&](const std::string& path, uint64_t position) {
            if (path != late || position < 380'000) return false;
            std::unique_lock lock(mutex);
            // Bounded only so that a fault fails the test rather than hang it.
            if (!grown.wait_for(lock, std::chrono::minutes(1), [&] { return archive_end >= 200'000; })) {
                waited_in_vain = true;
            }
            return false;
        };
        seed(2);
        EXPECT_EQ(write(repeat_zip, kind, earlier.get(), 3), 2u);
        platform_.write_fails = {};
        platform_.read_fails = {};
        EXPECT_FALSE(waited_in_vain);
        expect_same_as_full(kind);
    }
}

// Damage on the disk in the earlier archive's data never passes into the
// new archive: the file is compressed again. The padding bits of a stored
// block's header and of the last byte are bits that inflating ignores; the
// test shows zlib still inflates the damaged stream to the same bytes.
TEST_F(EarlierArchiveTest, DamagedEarlierDataIsNeverCarriedOver) {
    struct Damage {
        const char* what;
        std::string* file;
        // From the deflated bytes' start and size: where, and which bits.
        std::function<uint64_t(uint64_t size)> at;
        uint8_t mask;
        bool inflates_the_same;  // for an archive without a password
    };
    const Damage damages[] = {
        {"the first byte", &small, [](uint64_t) { return 0; }, 0x01, false},
        {"the middle", &big, [](uint64_t size) { return size / 2; }, 0x10, false},
        {"a stored block's padding", &random, [](uint64_t) { return 0; }, 0x80, true},
        {"the last byte's padding", nullptr, [](uint64_t size) { return size - 1; }, 0x80, true},
    };
    // The same stream in every kind of archive: one that leaves bits of its
    // last byte unused, as the plain archive shows.
    seed(1);
    write(old_zip, kPlain, nullptr);
    std::string padded;
    for (const std::string* path : {&small, &big, &random}) {
        const auto [start, size] = deflated_span(*path, kPlain);
        const auto inflated = zlib_inflate(test::read_part(old_zip, start, size));
        ASSERT_TRUE(inflated.has_value());
        if (inflated->unused_bits > 0 && padded.empty()) padded = *path;
    }
    ASSERT_FALSE(padded.empty()) << "no entry leaves bits of its last byte unused";
    for (const Kind& kind : kKinds) {
        for (const Damage& damage : damages) {
            SCOPED_TRACE(std::string(kind.what) + ", " + damage.what);
            seed(1);
            write(old_zip, kind, nullptr);
            const std::string target = damage.file != nullptr ? *damage.file : padded;
            const auto [start, size] = deflated_span(target, kind);
            const uint64_t offset = start + damage.at(size);
            if (kind.password == nullptr) {
                const std::string before = test::read_part(old_zip, start, size);
                if (damage.mask == 0x80 && damage.at(size) == 0) {
                    ASSERT_EQ((static_cast<uint8_t>(before[0]) >> 1) & 3, 0) << "the first block is stored";
                }
                std::string after = before;
                after[damage.at(size)] = static_cast<char>(after[damage.at(size)] ^ damage.mask);
                const auto inflated = zlib_inflate(after);
                EXPECT_EQ(inflated.has_value() && inflated->bytes == zlib_inflate(before)->bytes,
                          damage.inflates_the_same);
            }
            flip(offset, damage.mask);
            seed(2);
            write(full_zip, kind, nullptr);
            const std::unique_ptr<EarlierArchive> earlier = open(old_zip, kind);
            ASSERT_NE(earlier, nullptr);
            seed(2);
            EXPECT_EQ(write(repeat_zip, kind, earlier.get()), 3u);
            expect_same_as_full(kind);
        }
    }
}

// A read of the earlier archive that fails midway never fails the entry:
// the file is compressed instead.
TEST_F(EarlierArchiveTest, AFailedReadOfTheEarlierArchiveGetsTheFileCompressed) {
    for (const unsigned threads : test::one_and_several_threads()) {
        SCOPED_TRACE(threads);
        seed(1);
        write(old_zip, kPlain, nullptr, threads);
        const auto [start, size] = deflated_span(big, kPlain);
        write(full_zip, kPlain, nullptr, threads);
        const std::unique_ptr<EarlierArchive> earlier = open(old_zip, kPlain);
        ASSERT_NE(earlier, nullptr);
        const uint64_t middle = start + size / 2;
        platform_.check_read = [middle](uint64_t position, uint8_t*, int64_t& count) {
            if (count > 0 && middle >= position && middle - position < static_cast<uint64_t>(count)) count = -1;
        };
        EXPECT_EQ(write(repeat_zip, kPlain, earlier.get(), threads), 3u);
        platform_.check_read = {};
        expect_same_as_full(kPlain);
    }
}

// Reading back compares the bytes of the entries taken over with those
// written, and a byte changed on the disk meanwhile is still caught and
// named, whatever it hits: what encryption adds, or the data.
TEST_F(EarlierArchiveTest, ReadingBackCatchesAChangedByteOfAnEntryTakenOver) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        const std::unique_ptr<EarlierArchive> earlier = old_archive(kind);
        ASSERT_NE(earlier, nullptr);
        ASSERT_EQ(write(repeat_zip, kind, earlier.get()), 4u);
        EXPECT_EQ(taken_over[1].index, 1u) << "the big text file is the second entry";
        CheckRequest request;
        request.path = repeat_zip;
        request.protection = test::protection_of(kind.password, kind.encryption);
        request.names = test::backed_up_names(paths);
        request.taken_over = taken_over;
        EXPECT_EQ(check_archive(platform::current(), request).outcome, CheckOutcome::intact);

        const std::string entry = big.substr(1);
        for (const auto& e : test::read_archive(repeat_zip).entries) {
            if (e.name != entry) continue;
            const uint64_t data = e.offset + 30 + e.name.size() + e.local_extra.size();
            for (const uint64_t at : {data, data + e.packed_size / 2, data + e.packed_size - 1}) {
                platform_.check_read = [at](uint64_t position, uint8_t* bytes, int64_t& count) {
                    if (count > 0 && at >= position && at - position < static_cast<uint64_t>(count)) {
                        bytes[at - position] ^= 0x01;
                    }
                };
                const CheckResult r = check_archive(platform::current(), request);
                EXPECT_EQ(r.outcome, CheckOutcome::damaged) << at - data;
                EXPECT_EQ(r.entry, entry);
                EXPECT_EQ(r.problem, "the compressed data is damaged");
            }
            platform_.check_read = {};
        }
    }
}

// An entry taken over costs one read of its central header and one of its
// local header with all that comes before its data (encryption's header or
// salt included): a small entry's data (up to 16 KiB, all of it, AES's code
// included) comes in that read, a larger one's in pieces of 64 KiB, and
// AES's code after it in one more. A repeat run of many small files pays
// for each read.
TEST_F(EarlierArchiveTest, AnEntryTakenOverTakesOneReadForItsHeadersAndOneForEachPieceOfData) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        const std::unique_ptr<EarlierArchive> earlier = old_archive(kind);
        ASSERT_NE(earlier, nullptr);
        uint64_t expected = 0;
        for (const std::string* path : {&small, &big, &random, &empty}) {
            const uint64_t size = deflated_span(*path, kind).second;
            const bool aes = kind.encryption == Encryption::aes256 && kind.password != nullptr;
            const uint64_t whole = size + kind.prefix + (aes ? 10 : 0);
            expected += whole <= 16 * 1024 ? 2 : 2 + (size + 65'535) / 65'536 + (aes ? 1 : 0);
        }
        uint64_t reads = 0;
        platform_.check_read = [&reads](uint64_t, uint8_t*, int64_t&) { ++reads; };
        EXPECT_EQ(write(repeat_zip, kind, earlier.get()), 4u);
        platform_.check_read = {};
        EXPECT_EQ(reads, expected);
    }
}

// An archive that cannot serve as a whole is passed over, with no word: the
// run then compresses everything, as without one.
TEST_F(EarlierArchiveTest, ArchivesThatCannotServeArePassedOver) {
    struct Case {
        const char* what;
        Kind written;
        Kind run;
        std::function<void(const std::string& path)> spoil;
    };
    const Kind other_password{"another password", "other", Encryption::zip_crypto, 12};
    const Kind other_aes_password{"another AES password", "other", Encryption::aes256, 18};
    const Case cases[] = {
        {"cut short", kPlain, kPlain,
         [](const std::string& path) { std::filesystem::resize_file(path, std::filesystem::file_size(path) - 30); }},
        {"no archive at all", kPlain, kPlain, [](const std::string& path) { test::write_file(path, "just text\n"); }},
        {"an empty archive", kPlain, kPlain, {}},
        {"another password", other_password, kZipCrypto, {}},
        {"another AES password", other_aes_password, kAes, {}},
        {"another encryption", kZipCrypto, kAes, {}},
        {"encrypted, the run not", kAes, kPlain, {}},
        {"not encrypted, the run is", kPlain, kZipCrypto, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seed(1);
        if (std::string(c.what) == "an empty archive") {
            std::remove(old_zip.c_str());
            Archive none(platform::current(), platform::current());
            ASSERT_EQ(none.create(old_zip), ArchiveResult::ok);
            ASSERT_EQ(none.close(), ArchiveResult::ok);
        } else {
            write(old_zip, c.written, nullptr);
        }
        if (c.spoil) c.spoil(old_zip);
        EXPECT_EQ(open(old_zip, c.run), nullptr);
    }
    // And one that can, for contrast.
    write(old_zip, kAes, nullptr);
    EXPECT_NE(open(old_zip, kAes), nullptr);
}

// Another writer's stream of the same bytes (at another level, or with
// blocks of nothing first) inflates to the file's content as ours does, and
// no cheap look tells it from ours. What holds: the content is proven, and
// a stream with more blocks than our compressor ever makes of the file is
// never taken over, nor carried on into every later archive.
TEST_F(EarlierArchiveTest, AnotherWritersStreamIsTakenOverOnlyWithinOurBlockBound) {
    const std::string text = test::read_file(big);
    const std::string level1 = zlib_deflate(text, 1);
    // A stored block of nothing: its header's bits padded to a byte, then
    // the length 0 and its complement.
    const auto empty_blocks = [](std::size_t count) {
        std::string blocks;
        for (std::size_t i = 0; i < count; ++i) blocks += std::string("\0\0\0\xff\xff", 5);
        return blocks;
    };
    const struct {
        const char* what;
        std::string deflated;
        bool taken;
    } cases[] = {
        {"zlib at level 1", level1, true},
        {"20,000 empty stored blocks, then zlib", empty_blocks(20'000) + level1, false},
        {"one block more than ours could have", empty_blocks(text.size() / kMinBlockInput + 1) + level1, false},
    };
    paths = {big};
    seed(2);
    write(full_zip, kPlain, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(zlib_inflate(c.deflated)->bytes, text);
        test::write_file(old_zip, one_entry_archive(big.substr(1), text, c.deflated));
        const std::unique_ptr<EarlierArchive> earlier = open(old_zip, kPlain);
        ASSERT_NE(earlier, nullptr);
        seed(2);
        EXPECT_EQ(write(repeat_zip, kPlain, earlier.get()), c.taken ? 1u : 0u);
        const std::string repeat = test::read_file(repeat_zip), full = test::read_file(full_zip);
        EXPECT_EQ(repeat == full, !c.taken) << first_difference(repeat, full);
        CheckRequest request;
        request.path = repeat_zip;
        request.names = test::backed_up_names(paths);
        EXPECT_EQ(check_archive(platform::current(), request).outcome, CheckOutcome::intact);
        EXPECT_TRUE(test::unzip_accepts(repeat_zip, ""));
    }
}

// Read in pieces that straddle the reader's own, the entry gives exactly
// the file's bytes and ends where the file ends; asked for more, or ended
// early, it refuses.
TEST_F(EarlierArchiveTest, AnEntryEndsExactlyWhereItsFileEnds) {
    write(old_zip, kPlain, nullptr);
    const std::unique_ptr<EarlierArchive> earlier = open(old_zip, kPlain);
    ASSERT_NE(earlier, nullptr);
    const std::string text = test::read_file(big);
    const std::string stored = big.substr(1);
    ASSERT_EQ(earlier->find(stored, text.size() + 1), nullptr) << "another size is no candidate";
    ASSERT_EQ(earlier->find("no/such/entry", text.size()), nullptr);
    ASSERT_EQ(earlier->find(packed.substr(1), 1000), nullptr) << "stored entries are not taken over";

    std::string deflated;
    const DeflatedSink keep = [](void* owner, const uint8_t* bytes, uint32_t count) {
        static_cast<std::string*>(owner)->append(reinterpret_cast<const char*>(bytes), count);
        return true;
    };
    auto entry = earlier->find(stored, text.size());
    ASSERT_NE(entry, nullptr);
    std::string read;
    std::vector<uint8_t> piece(70'001);
    while (read.size() < text.size()) {
        const auto n = static_cast<uint32_t>(std::min<std::size_t>(piece.size(), text.size() - read.size()));
        ASSERT_TRUE(entry->read(piece.data(), n, keep, &deflated));
        read.append(reinterpret_cast<const char*>(piece.data()), n);
    }
    EXPECT_EQ(read, text);
    EXPECT_TRUE(entry->finish(keep, &deflated));
    const auto [start, size] = deflated_span(big, kPlain);
    EXPECT_EQ(deflated, test::read_part(old_zip, start, size)) << "every deflated byte handed on, in order";

    auto longer = earlier->find(stored, text.size());
    ASSERT_NE(longer, nullptr);
    std::vector<uint8_t> all(text.size() + 1);
    EXPECT_FALSE(longer->read(all.data(), static_cast<uint32_t>(all.size()), keep, &deflated))
        << "the entry ends before a longer file";
    auto shorter = earlier->find(stored, text.size());
    ASSERT_NE(shorter, nullptr);
    ASSERT_TRUE(shorter->read(all.data(), static_cast<uint32_t>(text.size() - 1), keep, &deflated));
    EXPECT_FALSE(shorter->finish(keep, &deflated)) << "the entry holds more than a shorter file";
}

// A worker hands the entry it is done with to the next find, whose entry
// then reads in its buffers: left at its end or halfway, or encrypted, it
// reads the next entry as one made anew would; a find that finds nothing
// leaves it to the one after.
TEST_F(EarlierArchiveTest, AnEntryFoundInTheBuffersOfOneDoneWithReadsAsANewOne) {
    const DeflatedSink keep = [](void* owner, const uint8_t* bytes, uint32_t count) {
        static_cast<std::string*>(owner)->append(reinterpret_cast<const char*>(bytes), count);
        return true;
    };
    const std::string text = test::read_file(big);
    const std::string stored = big.substr(1);
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        write(old_zip, kind, nullptr);
        const std::unique_ptr<EarlierArchive> earlier = open(old_zip, kind);
        ASSERT_NE(earlier, nullptr);
        std::unique_ptr<EarlierEntry> spare;
        std::vector<uint8_t> all(text.size());
        for (const uint32_t left_at : {static_cast<uint32_t>(text.size()), 1000u, 0u}) {
            auto entry = earlier->find(stored, text.size(), spare);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(spare, nullptr) << "the spare became the entry found";
            std::string deflated;
            ASSERT_TRUE(entry->read(all.data(), static_cast<uint32_t>(text.size()), keep, &deflated));
            EXPECT_EQ(std::string(all.begin(), all.end()), text);
            EXPECT_TRUE(entry->finish(keep, &deflated));
            if (kind.password == nullptr) {
                const auto [start, size] = deflated_span(big, kind);
                EXPECT_EQ(deflated, test::read_part(old_zip, start, size));
            }
            // Left for the next round where this round leaves it.
            auto next = earlier->find(stored, text.size(), entry);
            ASSERT_NE(next, nullptr);
            if (left_at != 0) {
                ASSERT_TRUE(next->read(all.data(), left_at, keep, &deflated));
            }
            spare = std::move(next);
            const EarlierEntry* kept = spare.get();
            EXPECT_EQ(earlier->find("no/such/entry", text.size(), spare), nullptr);
            EXPECT_EQ(spare.get(), kept) << "a find that finds nothing keeps the spare";
        }
    }
}

}  // namespace
}  // namespace tovik
