// Files added by workers give the archive, byte for byte, that adding them
// one after the other gives: for every kind of entry, with either encryption, and
// with failures at different places. The budget for entries ahead is made
// tiny, so that workers wait for their turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "tests/support/test_archive.h"
#include "tests/support/deflate_harness.h"
#include "tests/support/test_platform.h"
#include "tests/support/thread_counts.h"
#include "tests/support/zip_reader.h"
#include "zip/archive.h"
#include "zip/src/archive_writer.h"
#include "zip/src/parallel_add.h"
#include "zip/src/records.h"
#include "zip/worker_starter.h"

namespace tovik {
namespace {

// How the entries are protected.
struct Kind {
    const char* password;
    Encryption encryption;
    const char* label;
};
constexpr Kind kNoPassword{nullptr, Encryption::zip_crypto, "no password"};
constexpr Kind kProtections[] = {
    kNoPassword, {"pass", Encryption::zip_crypto, "traditional encryption"}, {"pass", Encryption::aes256, "AES-256"}};

struct Outcome {
    std::vector<ArchiveResult> results;
    ArchiveResult closed = ArchiveResult::ok;
    std::string bytes;
};

// Reading a file may move its access time, which its entry records: runs
// that are compared see fixed times.
void fix_times(platform::FileInfo& info) {
    info.access_time = info.write_time = info.creation_time = 133'538'832'000'000'000;
}

class ParallelAddTest : public ::testing::Test {
protected:
    void SetUp() override { platform_.file_info = fix_times; }

    // A tree of `count` files of assorted kinds and sizes, in collection order.
    std::vector<std::string> make_files(int count) {
        std::vector<std::string> paths;
        const auto text = test::bytes_of(std::string(3000, 'a') + "some text that compresses, more or less, well\n");
        for (int i = 0; i < count; ++i) {
            std::string content;
            const char* suffix = ".txt";
            switch (i % 6) {
                case 0: content.assign(text.begin(), text.end()); break;
                case 1: break;  // empty
                case 2: {
                    const auto noise = test::random_bytes(70'000 + 1000u * i, i);
                    content.assign(noise.begin(), noise.end());
                    suffix = ".gz";  // stored
                    break;
                }
                case 3: {
                    const auto noise = test::random_bytes(150'000, 1000 + i);
                    content.assign(noise.begin(), noise.end());
                    break;
                }
                case 4:
                    for (int line = 0; line < 20'000; ++line) content += "line " + std::to_string(line * i) + "\n";
                    break;
                default: content = "short " + std::to_string(i); break;
            }
            std::string name = "f";
            name += std::to_string(i);
            name += suffix;
            const std::string path = dir / name;
            test::write_file(path, content);
            paths.push_back(path);
        }
        return paths;
    }

    // Adds `paths` with `threads` (1: one after the other), stopping after a
    // result that `stop` picks.
    Outcome add(const std::vector<std::string>& paths, unsigned threads, const Kind& protection,
                const std::function<bool(ArchiveResult)>& stop = nullptr) {
        uint8_t next = 0;
        platform_.random_source = [&next](uint8_t* buffer, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) buffer[i] = next += 29;
        };
        const std::string archive = dir / (threads == 1 ? "one.zip" : "many.zip");
        std::remove(archive.c_str());
        Outcome outcome;
        std::unique_ptr<Archive> h = test::create_archive(archive, protection.password, protection.encryption,
                                                          ArchiveHooks{worker_starter, {}});
        EXPECT_NE(h, nullptr);
        writer_of(*h).zip64_reserve = zip64_reserve;
        const auto added = [&](std::size_t, ArchiveResult r) {
            outcome.results.push_back(r);
            return !(stop && stop(r));
        };
        if (threads == 1 || through_interface) {
            h->add_files(paths, test::backed_up_name, threads, added);
        } else {
            add_files_in_parallel(writer_of(*h), paths, test::backed_up_name, threads, 64 << 10, added);
        }
        outcome.closed = h->close();
        outcome.bytes = test::read_file(archive);
        return outcome;
    }

    // Returns the outcome with 3 threads (its archive left in many.zip), which
    // a case checks further: a run of its own with threads would add the
    // same again.
    Outcome expect_same(const std::vector<std::string>& paths, const Kind& protection,
                        const std::function<bool(ArchiveResult)>& stop = nullptr) {
        const Outcome one = add(paths, 1, protection, stop);
        Outcome many;
        for (unsigned threads : {2u, 3u}) {
            many = add(paths, threads, protection, stop);
            EXPECT_EQ(many.results, one.results) << threads << " threads";
            EXPECT_EQ(many.closed, one.closed) << threads << " threads";
            EXPECT_TRUE(many.bytes == one.bytes) << threads << " threads: the archives differ";
        }
        if (one.closed == ArchiveResult::ok) {
            const std::string password = protection.password ? protection.password : "";
            // unzip knows no AES; 7z does.
            EXPECT_TRUE(protection.encryption == Encryption::aes256 ? test::sevenzip_accepts(dir / "one.zip", password)
                                                                    : test::unzip_accepts(dir / "one.zip", password));
        }
        return many;
    }

    test::TempDir dir;
    test::TestPlatform platform_;
    uint64_t zip64_reserve = kZip64ReserveSize;
    // Starts the workers of the archives that add() makes; empty: std::thread.
    WorkerStarter worker_starter;
    // Runs with threads go through Archive::add_files, as the backup's do.
    bool through_interface = false;
};

TEST_F(ParallelAddTest, TheSameArchiveWithAndWithoutPassword) {
    const auto paths = make_files(40);
    for (const Kind& protection : kProtections) {
        SCOPED_TRACE(protection.label);
        expect_same(paths, protection);
    }
}

TEST_F(ParallelAddTest, ABigFileStreamsAmongSmallOnes) {
    auto paths = make_files(12);
    std::string big;
    for (int line = 0; big.size() < (12u << 20); ++line)
        big += "row " + std::to_string(line % 977) + " of a big file\n";
    const std::string path = dir / "big.log";
    test::write_file(path, big);
    paths.insert(paths.begin() + 3, path);
    expect_same(paths, kNoPassword);
}

TEST_F(ParallelAddTest, SourceFailuresAtDifferentPlaces) {
    const auto paths = make_files(30);
    // Stateless hooks: workers call them at once.
    platform_.open_fails = [](const std::string& path) {
        return path.ends_with("/f4.txt") || path.ends_with("/f17.txt");
    };
    platform_.read_fails = [](const std::string& path, uint64_t position) {
        return (path.ends_with("/f9.txt") && position >= 16384) || (path.ends_with("/f20.gz") && position > 0);
    };
    for (const Kind& protection : kProtections) {
        SCOPED_TRACE(protection.label);
        const Outcome outcome = expect_same(paths, protection);
        EXPECT_EQ(outcome.results[4], ArchiveResult::open_failed);
        EXPECT_EQ(outcome.results[9], ArchiveResult::read_failed);
        EXPECT_EQ(outcome.results[20], ArchiveResult::read_failed);
    }
}

TEST_F(ParallelAddTest, TheArchiveFailingStopsWhereItStopsOneAfterTheOther) {
    const auto paths = make_files(30);
    // The disk is full from 1 MB on: the entry that reaches it fails, and
    // the caller stops there.
    platform_.write_fails = [](uint64_t position, uint32_t count) {
        return position + count > 1'000'000 && position < 1'000'000;
    };
    const Outcome outcome = expect_same(paths, kNoPassword, [](ArchiveResult r) { return r != ArchiveResult::ok; });
    EXPECT_EQ(outcome.results.back(), ArchiveResult::write_failed);
    EXPECT_LT(outcome.results.size(), paths.size());
}

TEST_F(ParallelAddTest, ALostFilePositionEndsTheArchiveWhereItDoesOneAfterTheOther) {
    const auto paths = make_files(30);
    // Every seek of the archive past 500 kB fails.
    platform_.output_seek_fails = [](uint64_t offset) { return offset > 500'000; };
    // Without a password the entry that ends there cannot go back to its end
    // once its header is rewritten: the archive ends before that entry.
    const Outcome outcome = expect_same(paths, kNoPassword);
    const auto lost = std::find(outcome.results.begin(), outcome.results.end(), ArchiveResult::seek_failed);
    ASSERT_NE(lost, outcome.results.end());
    const auto kept = static_cast<std::size_t>(lost - outcome.results.begin());
    EXPECT_EQ(std::count(outcome.results.begin(), outcome.results.end(), ArchiveResult::archive_failed),
              static_cast<std::ptrdiff_t>(paths.size() - kept - 1));
    EXPECT_EQ(outcome.closed, ArchiveResult::ok);
    EXPECT_EQ(test::read_archive(dir / "many.zip").entries.size(), kept);
    // Encrypted entries are not rewritten: a failed entry past 500 kB cannot
    // give its place back, nor can the archive be ended there.
    platform_.read_fails = [](const std::string& path, uint64_t position) {
        return path.ends_with("/f21.txt") && position > 0;
    };
    for (const Kind& protection : kProtections) {
        if (protection.password == nullptr) continue;
        SCOPED_TRACE(protection.label);
        const Outcome failed = expect_same(paths, protection);
        EXPECT_EQ(failed.results.at(21), ArchiveResult::seek_failed);
        EXPECT_EQ(failed.closed, ArchiveResult::write_failed);
    }
}

TEST_F(ParallelAddTest, SourcesThatChangeWhileReadAreLeftOutAlike) {
    const auto paths = make_files(18);
    // Each change is told apart by the file's size, which is its own among
    // these files; the hooks hold no state but a count of one file's queries.
    const uint64_t ends_early = std::filesystem::file_size(paths[4]);  // deflated
    const uint64_t grows = std::filesystem::file_size(paths[8]);       // stored
    const uint64_t rewritten = std::filesystem::file_size(paths[10]);  // deflated
    const uint64_t cut_short = std::filesystem::file_size(paths[14]);  // stored
    auto rewritten_queries = std::make_shared<std::atomic<int>>(0);
    platform_.file_info = [=](platform::FileInfo& info) {
        fix_times(info);
        if (info.size == ends_early) info.size += 1000;
        if (info.size == grows) info.size -= 1000;
        // Asked once at opening and once at the end, on one worker.
        if (info.size == rewritten && ++*rewritten_queries % 2 == 0) ++info.write_time;
    };
    platform_.read_fails = [cut_short](const std::string& path, uint64_t position) {
        // Past the first chunk (the program-image test's few bytes count too).
        std::error_code ec;
        if (std::filesystem::file_size(path, ec) == cut_short && position >= 16384 && position < 32768) {
            std::filesystem::resize_file(path, 20000);
        }
        return false;
    };
    for (const Kind& protection : kProtections) {
        SCOPED_TRACE(protection.label);
        // The file cut short is whole again for each run.
        const std::string content(cut_short, 'c');
        test::write_file(paths[14], content);
        const Outcome one = add(paths, 1, protection);
        for (unsigned threads : {2u, 3u}) {
            test::write_file(paths[14], content);
            const Outcome many = add(paths, threads, protection);
            EXPECT_EQ(many.results, one.results) << threads << " threads";
            EXPECT_TRUE(many.bytes == one.bytes) << threads << " threads: the archives differ";
        }
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const bool changed = i == 4 || i == 8 || i == 10 || i == 14;
            EXPECT_EQ(one.results.at(i), changed ? ArchiveResult::changed_while_read : ArchiveResult::ok) << paths[i];
        }
        EXPECT_EQ(test::read_archive(dir / "one.zip").entries.size(), paths.size() - 4);
        const std::string password = protection.password ? protection.password : "";
        EXPECT_TRUE(protection.encryption == Encryption::aes256 ? test::sevenzip_accepts(dir / "one.zip", password)
                                                                : test::unzip_accepts(dir / "one.zip", password));
    }
}

TEST_F(ParallelAddTest, Zip64SizesInLocalHeaders) {
    auto paths = make_files(8);
    // The .txt noise files (150,000 bytes) are large enough for zip64 sizes.
    zip64_reserve = 150'000;
    for (const Kind& protection : kProtections) {
        SCOPED_TRACE(protection.label);
        expect_same(paths, protection);
    }
    EXPECT_FALSE(test::read_archive(dir / "one.zip").entries.at(3).central_zip64.empty());
}

// A caller may release each path once it has heard of its file: no path is
// read again, and the archive is the same.
TEST_F(ParallelAddTest, PathsReleasedOnceHeardOfAreNotReadAgain) {
    const auto paths = make_files(40);
    for (const unsigned threads : test::one_and_several_threads()) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const Outcome kept = add(paths, threads, kNoPassword);
        const std::string archive = dir / "released.zip";
        std::unique_ptr<Archive> h = test::create_archive(archive.c_str(), nullptr);
        ASSERT_NE(h, nullptr);
        auto released = paths;
        std::size_t heard = 0;
        h->add_files(released, test::backed_up_name, threads, [&](std::size_t index, ArchiveResult r) {
            EXPECT_EQ(r, ArchiveResult::ok);
            ++heard;
            std::string().swap(released[index]);
            return true;
        });
        EXPECT_EQ(h->close(), ArchiveResult::ok);
        EXPECT_EQ(heard, paths.size());
        EXPECT_TRUE(test::read_file(archive) == kept.bytes) << "the archives differ";
        std::remove(archive.c_str());
    }
}

// The system refuses threads (a process limit, a cgroup's): the workers that
// started, or the caller's thread alone, make the same archive.
TEST_F(ParallelAddTest, WorkersThatCannotStartLeaveTheWorkToTheOthers) {
    const auto paths = make_files(20);
    through_interface = true;
    // One thread starts no worker: its archives, made once, are those of
    // every count of workers allowed.
    std::vector<Outcome> ones;
    for (const Kind& protection : kProtections) ones.push_back(add(paths, 1, protection));
    for (const unsigned allowed : {0u, 1u}) {
        unsigned asked = 0;
        worker_starter = [&asked, allowed](std::function<void()> body) {
            if (asked++ >= allowed)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(body));
        };
        for (std::size_t k = 0; k < std::size(kProtections); ++k) {
            const Kind& protection = kProtections[k];
            SCOPED_TRACE(std::to_string(allowed) + " of 3 workers, " + protection.label);
            const Outcome& one = ones[k];
            asked = 0;
            const Outcome many = add(paths, 3, protection);
            EXPECT_EQ(asked, allowed + 1) << "the first refusal ends the starting";
            EXPECT_EQ(many.results, one.results);
            EXPECT_EQ(many.closed, ArchiveResult::ok);
            EXPECT_TRUE(many.bytes == one.bytes) << "the archives differ";
            EXPECT_EQ(test::read_archive(dir / "many.zip").entries.size(), paths.size());
        }
    }
}

// Threads of this process, as the system counts them.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST_F(ParallelAddTest, StoppingMidwayLeavesNoWorkerBehind) {
    const auto paths = make_files(60);
    // A sanitizer's runtime starts a thread of its own with the first thread
    // a program makes: it is to be there before the count is taken.
    std::thread([] {}).join();
    const std::size_t threads_before = thread_count();
    std::atomic<bool> abort{false};
    const std::string archive = dir / "stopped.zip";
    ArchiveOptions options;
    options.abort = &abort;
    const auto h = std::make_unique<Archive>(platform::current(), platform::current(), options);
    ASSERT_EQ(h->create(archive), ArchiveResult::ok);
    std::size_t heard = 0;
    add_files_in_parallel(writer_of(*h), paths, test::backed_up_name, 3, 64 << 10,
                          [&](std::size_t index, ArchiveResult) {
                              ++heard;
                              if (index == 10) abort = true;
                              return !abort;
                          });
    // Returning means every worker has been joined; the archive closes whole.
    EXPECT_EQ(thread_count(), threads_before);
    EXPECT_EQ(heard, 11u);
    EXPECT_EQ(h->close(), ArchiveResult::ok);
    EXPECT_EQ(test::read_archive(archive).entries.size(), 11u);
}

}  // namespace
}  // namespace tovik
