#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/run_log.h"
#include "tests/support/test_platform.h"

namespace tovik {
namespace {

RunLogEntry entry(std::string folder, RunOutcome outcome = RunOutcome::complete) {
    RunLogEntry e;
    e.when = {{2026, 12, 14}, 21, 3};
    e.outcome = outcome;
    e.folder = std::move(folder);
    e.archive = e.folder + ".zip";
    e.files = 12;
    e.left_out = outcome == RunOutcome::incomplete ? 2 : 0;
    return e;
}

void expect_same(const RunLogEntry& a, const RunLogEntry& b) {
    EXPECT_EQ(log_time_text(a.when), log_time_text(b.when));
    EXPECT_EQ(a.outcome, b.outcome);
    EXPECT_EQ(a.folder, b.folder);
    EXPECT_EQ(a.archive, b.archive);
    EXPECT_EQ(a.files, b.files);
    EXPECT_EQ(a.left_out, b.left_out);
    EXPECT_EQ(a.message, b.message);
}

TEST(RunLogTest, ALineHoldsTheTimeOutcomeFolderArchiveAndCounts) {
    RunLogEntry e = entry("/home/me/Docs", RunOutcome::incomplete);
    e.message = "2 files could not be read";
    EXPECT_EQ(format_run_log_line(e),
              "2026-12-14 21:03\tincomplete\t/home/me/Docs\t/home/me/Docs.zip\t12\t2\t2 files could not be read");
}

TEST(RunLogTest, EveryPathAndMessageReadsBackByteForByte) {
    const std::vector<std::string> folders = {
        "/home/me/Docs", "/tab\there", "/line\nbreak", "/cr\rhere", "/100%",
        "/%41 literal",  "/\x7f\x01",  "/caf\xc3\xa9", "/bad\xff",  "/ends in %",
    };
    for (const RunOutcome outcome : {RunOutcome::complete, RunOutcome::incomplete, RunOutcome::failed,
                                     RunOutcome::aborted, RunOutcome::nothing_to_do}) {
        for (const std::string& folder : folders) {
            RunLogEntry e = entry(folder, outcome);
            e.message = "Cannot read " + folder + ":\nPermission denied\t%";
            const std::string line = format_run_log_line(e);
            EXPECT_EQ(line.find('\n'), std::string::npos);
            const auto back = parse_run_log_line(line);
            ASSERT_TRUE(back) << line;
            expect_same(*back, e);
        }
    }
}

TEST(RunLogTest, ALongMessageIsCutBetweenCharacters) {
    RunLogEntry e = entry("/f");
    e.message = std::string(kRunLogMessageBytes - 1, 'a') + "\xc3\xa9\xc3\xa9";
    const auto back = parse_run_log_line(format_run_log_line(e));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->message, std::string(kRunLogMessageBytes - 1, 'a') + "...");
}

TEST(RunLogTest, DamagedLinesAreNotRead) {
    const std::string good = format_run_log_line(entry("/f"));
    EXPECT_TRUE(parse_run_log_line(good));
    EXPECT_TRUE(parse_run_log_line(good + "\r"));
    for (const std::string& bad : std::vector<std::string>{
             "", "garbage", good + "\textra", good.substr(0, 20), "2026-12-14 21:03\tbroken\t/f\t\t1\t0\t",
             "2026-12-14 21:03\tcomplete\t\t\t1\t0\t", "2026-12-14 21:03\tcomplete\t/f%4\t\t1\t0\t",
             "2026-12-14 21:03\tcomplete\t/f\t\tx\t0\t", "2026-12-14 2103\tcomplete\t/f\t\t1\t0\t"}) {
        EXPECT_FALSE(parse_run_log_line(bad)) << bad;
    }
}

class RunLogFileTest : public ::testing::Test {
protected:
    void SetUp() override { platform_.run_log = dir / "config/tovik-backup/runs.log"; }
    test::TempDir dir;
    test::TestPlatform platform_;
};

TEST_F(RunLogFileTest, RunsAreAppendedOldestFirstAndTheLastAreShownNewestFirst) {
    EXPECT_TRUE(read_run_log(platform_).empty());
    for (const char* folder : {"/a", "/b", "/c"}) ASSERT_TRUE(append_run_log(platform_, entry(folder)));
    const auto log = read_run_log(platform_);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].folder, "/a");
    const auto last = last_runs(log, 2);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0].folder, "/c");
    EXPECT_EQ(last[1].folder, "/b");
    EXPECT_EQ(last_run_of(log, "/b")->folder, "/b");
    EXPECT_FALSE(last_run_of(log, "/d"));
}

// What a notification's click shows over the main window: the folder's
// newest run, named, and its message.
TEST(RunLogTest, TheLastRunsNoticeNamesTheFolderWhenAndHowItEnded) {
    RunLogEntry older = entry("/home/me/Docs", RunOutcome::failed);
    older.message = "The backup folder is full";
    RunLogEntry newer = entry("/home/me/Docs", RunOutcome::incomplete);
    newer.when = {{2026, 12, 15}, 7, 5};
    newer.message = "2 files could not be read";
    RunLogEntry unnamed = entry("/home/me/\x1b[2J");
    unnamed.message = "1 file could not be read";
    const std::vector<RunLogEntry> log{older, entry("/home/me/Photos"), newer, unnamed};
    const struct {
        const char* folder;
        std::string notice;
    } cases[] = {
        {"/home/me/Docs", "Last backup of /home/me/Docs (2026-12-15 07:05, incomplete):\n2 files could not be read"},
        {"/home/me/Photos", ""},  // its run said nothing
        {"/home/me/Music", ""},   // no run of it
        {"/home/me/\x1b[2J",
         "Last backup of /home/me/\\x1B[2J (2026-12-14 21:03, complete):\n1 file could not be read"},
    };
    for (const auto& c : cases) EXPECT_EQ(last_run_notice(log, c.folder), c.notice) << c.folder;
}

TEST_F(RunLogFileTest, TheLogKeepsItsNewestLinesWithinItsBound) {
    std::size_t largest = 0;
    for (int i = 0; i < 700; ++i) {
        RunLogEntry e = entry("/folder/" + std::to_string(i));
        e.message = std::string(static_cast<std::size_t>(i % 3) * 150, 'm');
        ASSERT_TRUE(append_run_log(platform_, e));
        largest = std::max<std::size_t>(largest, platform_.file_size(*platform_.run_log));
    }
    EXPECT_LE(largest, kRunLogMaxBytes + 1024);
    const auto log = read_run_log(platform_);
    ASSERT_FALSE(log.empty());
    EXPECT_LE(log.size(), kRunLogTrimLines);
    EXPECT_EQ(log.back().folder, "/folder/699");
    // Whole lines only, newest kept, in order.
    for (std::size_t i = 1; i < log.size(); ++i) {
        EXPECT_EQ(std::stoi(log[i].folder.substr(8)), std::stoi(log[i - 1].folder.substr(8)) + 1);
    }
}

TEST_F(RunLogFileTest, EvenTheShortestLinesAreKeptToTheirCount) {
    for (int i = 0; i < 600; ++i) {
        RunLogEntry e;
        e.when = {{2026, 12, 14}, 21, 3};
        e.folder = "/";
        ASSERT_TRUE(append_run_log(platform_, e));
        EXPECT_LE(read_run_log(platform_).size(), kRunLogTrimLines);
    }
}

// Run A trims the log; run B ends between A's read and A's replacement. B
// waits for A's turn to end, and its line is never written over.
TEST_F(RunLogFileTest, ALineAppendedWhileAnotherRunTrimsIsKept) {
    for (std::size_t i = 0; i < kRunLogTrimLines; ++i) {
        ASSERT_TRUE(append_run_log(platform_, entry("/old/" + std::to_string(i))));
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool b_waits = false;
    bool b_done = false;
    std::atomic<int> locks{0};
    std::thread b;
    platform_.before_file_lock = [&](const std::string&) {
        // The first lock is A's, the second B's.
        if (++locks != 2) return;
        const std::lock_guard hold(mutex);
        b_waits = true;
        changed.notify_all();
    };
    platform_.before_replace = [&](const std::string&) {
        if (b.joinable()) return;
        b = std::thread([&] {
            EXPECT_TRUE(append_run_log(platform_, entry("/b")));
            const std::lock_guard hold(mutex);
            b_done = true;
            changed.notify_all();
        });
        std::unique_lock hold(mutex);
        changed.wait(hold, [&] { return b_waits || b_done; });
    };
    ASSERT_TRUE(append_run_log(platform_, entry("/a")));
    ASSERT_TRUE(b.joinable());
    b.join();
    const auto log = read_run_log(platform_);
    ASSERT_GE(log.size(), 2u);
    EXPECT_LE(log.size(), kRunLogTrimLines);
    EXPECT_EQ(log[log.size() - 2].folder, "/a");
    EXPECT_EQ(log.back().folder, "/b");
}

TEST_F(RunLogFileTest, ALogThatCannotBeWrittenIsReportedAndLeftAsItWas) {
    ASSERT_TRUE(append_run_log(platform_, entry("/a")));
    platform_.small_write_fails = [](const std::string&) { return true; };
    EXPECT_FALSE(append_run_log(platform_, entry("/b")));
    platform_.reset();
    platform_.run_log = dir / "config/tovik-backup/runs.log";
    ASSERT_EQ(read_run_log(platform_).size(), 1u);
}

TEST_F(RunLogFileTest, NoPlaceForTheLogIsNoLog) {
    platform_.run_log = "";
    EXPECT_FALSE(append_run_log(platform_, entry("/a")));
    EXPECT_TRUE(read_run_log(platform_).empty());
}

}  // namespace
}  // namespace tovik
