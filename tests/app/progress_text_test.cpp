#include <gtest/gtest.h>

#include "app/progress_text.h"

namespace tovik {
namespace {

TEST(ProgressText, CountsAndSizes) {
    const struct {
        uint64_t n;
        const char* count;
        const char* size;
    } cases[] = {
        {0, "0", "0 bytes"},
        {1, "1", "1 byte"},
        {999, "999", "999 bytes"},
        {1000, "1,000", "1.0 KB"},
        {1234, "1,234", "1.2 KB"},
        {9'949, "9,949", "9.9 KB"},
        {9'950, "9,950", "10 KB"},
        {312'000'000, "312,000,000", "312 MB"},
        {999'999, "999,999", "1.0 MB"},
        {1'200'000'000, "1,200,000,000", "1.2 GB"},
        {4'500'000'000'000, "4,500,000,000,000", "4.5 TB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_text(c.n), c.count) << c.n;
        EXPECT_EQ(size_text(c.n), c.size) << c.n;
    }
}

TEST(ProgressText, TimeLeftOnlyOnceItCanBeEstimated) {
    const struct {
        double elapsed;
        uint64_t done;
        uint64_t total;
        std::optional<double> left;
    } cases[] = {
        {2.9, 500, 1000, std::nullopt},  // too early, however far
        {3.0, 49, 1000, std::nullopt},   // too little done
        {3.0, 50, 1000, 57.0},           // 5 % in 3 s: 57 s for the rest
        {10.0, 500, 1000, 10.0},        {60.0, 1000, 1000, 0.0}, {60.0, 1200, 1000, 0.0},  // a file grew while read
        {10.0, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto left = seconds_left(c.elapsed, c.done, c.total);
        ASSERT_EQ(left.has_value(), c.left.has_value()) << c.elapsed << " " << c.done;
        if (left) {
            EXPECT_NEAR(*left, *c.left, 1e-9);
        }
    }
    const struct {
        double seconds;
        const char* text;
    } texts[] = {
        {0, "about 5 seconds left"},     {4, "about 5 seconds left"},  {41, "about 45 seconds left"},
        {57, "about 1 minute left"},     {89, "about 1 minute left"},  {150, "about 3 minutes left"},
        {5340, "about 89 minutes left"}, {5400, "about 2 hours left"}, {36000, "about 10 hours left"},
    };
    for (const auto& t : texts) EXPECT_EQ(time_left_text(t.seconds), t.text) << t.seconds;
}

TEST(ProgressText, StatusLineAndBar) {
    const ProgressSnapshot halfway{1234, 4939, 312'000'000, 1'200'000'000};
    EXPECT_EQ(status_text(halfway, std::nullopt), "1,234 of 4,939 files, 312 MB of 1.2 GB");
    EXPECT_EQ(status_text(halfway, 150.0), "1,234 of 4,939 files, 312 MB of 1.2 GB, about 3 minutes left");
    EXPECT_EQ(status_text({1, 1, 5, 5}, std::nullopt), "1 of 1 file, 5 bytes of 5 bytes");
    // Reading the archive back counts its bytes; before the first count, the words alone.
    EXPECT_EQ(check_status_text({0, 0, 0, 0}), "Checking the backup\u2026");
    EXPECT_EQ(check_status_text({0, 0, 18'000'000, 37'000'000}), "Checking the backup\u2026 18 MB of 37 MB");
    EXPECT_EQ(check_status_text({0, 0, 40'000'000, 37'000'000}), "Checking the backup\u2026 37 MB of 37 MB");
    EXPECT_EQ(bar_position(halfway, 1000), 260u);
    // Bytes past the total (a file that grew) never take the bar past its end.
    EXPECT_EQ(bar_position({1, 1, 900, 500}, 1000), 1000u);
    // Empty files only: the files count.
    EXPECT_EQ(bar_position({1, 4, 0, 0}, 1000), 250u);
    EXPECT_EQ(bar_position({0, 0, 0, 0}, 1000), 0u);
    EXPECT_EQ(bar_position({4939, 4939, 1'200'000'000, 1'200'000'000}, 0xFFFFFFFF), 0xFFFFFFFFu);
}

// The terminal's line drops whole parts to fit, the time left last; it
// never cuts one short.
TEST(ProgressText, TheTerminalsLineKeepsWholePartsTheTimeLeftLongest) {
    const std::string bar = std::string(15, '#') + std::string(15, '.');
    const ProgressSnapshot progress{1234, 4939, 312'000'000, 1'200'000'000};
    const std::vector<StatusField> running = status_fields(progress, 125.0);
    const std::string name = "Tovik Backup";
    const std::string hint = "  (Ctrl+C aborts)";
    const std::string files = "1,234 of 4,939 files";
    const std::string bytes = "312 MB of 1.2 GB";
    const std::string left = "about 2 minutes left";
    const std::string barred = "[" + bar + "]";
    const struct {
        std::size_t columns;
        std::vector<StatusField> status;
        std::string line;
    } cases[] = {
        {124, running, name + " " + barred + " " + files + ", " + bytes + ", " + left + hint},
        {120, running, name + " " + barred + " " + files + ", " + bytes + ", " + left},
        {106, running, name + " " + barred + " " + bytes + ", " + left},
        {80, running, name + " " + barred + " " + left},
        {60, running, barred + " " + left},
        {40, running, left},
        {20, running, ""},
        // Before the time left can be told.
        {80, status_fields(progress, std::nullopt), name + " " + barred + " " + bytes},
        {40, status_fields(progress, std::nullopt), barred},
        {90, check_status_fields(progress), name + " " + barred + " Checking the backup\u2026 312 MB of 1.2 GB"},
        {80, check_status_fields(progress), name + " " + barred + " Checking the backup\u2026"},
        {60, check_status_fields(progress), barred + " Checking the backup\u2026"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminal_status_line(name, bar, c.status, c.columns), c.line) << c.columns;
    }
    EXPECT_EQ(status_text(progress, 125.0), files + ", " + bytes + ", " + left);
    EXPECT_EQ(check_status_text(progress), "Checking the backup\u2026 312 MB of 1.2 GB");
}

TEST(ProgressText, AtMostTenRedrawsASecond) {
    RedrawLimit limit;
    int drawn = 0;
    // A step every millisecond for two seconds of a fake clock.
    for (int ms = 0; ms < 2000; ++ms) drawn += limit.due(ms / 1000.0) ? 1 : 0;
    EXPECT_EQ(drawn, 20);
    // The next one after a pause is drawn at once.
    EXPECT_TRUE(limit.due(10.0));
}

TEST(ProgressText, Summaries) {
    const struct {
        RunSummary summary;
        const char* text;
    } cases[] = {
        {{4939, 74'000'000, 31'000'000, 3.2, "/b/x.zip", 0, false, ""},
         "Backed up 4,939 files (74 MB, 31 MB in the archive) in 3 seconds"},
        {{1, 0, 150, 0.1, "/b/x.zip", 0, false, ""},
         "Backed up 1 file (0 bytes, 150 bytes in the archive) in 1 second"},
        {{2, 2000, 900, 185, "/b/x.zip", 2, false, ""},
         "Backed up 2 files (2.0 KB, 900 bytes in the archive) in 3 minutes; deleted 2 old archives"},
        {{2, 2000, 900, 60, "/b/x.zip", 1, false, ""},
         "Backed up 2 files (2.0 KB, 900 bytes in the archive) in 60 seconds; deleted 1 old archive"},
        {{2, 2000, 900, 60, "/b/x.zip", 0, false, "1 file and 2 folders"},
         "Backed up 2 files (2.0 KB, 900 bytes in the archive) in 60 seconds; 1 file and 2 folders could not be "
         "backed up"},
        {{2, 2000, 900, 60, "/b/x.zip", 0, true, ""},
         "Backed up 2 files (2.0 KB, 900 bytes in the archive) in 60 seconds; stopped before old archives were "
         "deleted"},
        {{4047, 85'000'000, 37'000'000, 0.3, "/b/x.zip", 0, false, "", 0, {}, 4040},
         "Backed up 4,047 files (85 MB, 37 MB in the archive, 4,040 unchanged since the last backup) in 1 second"},
    };
    for (const auto& c : cases) EXPECT_EQ(summary_text(c.summary), c.text);
}

// Folders passed over for the full stop their names begin with are named on
// the summary's line: a count, the first three, escaped like every name.
TEST(ProgressText, SummariesNameTheFoldersPassedOverForTheirFullStop) {
    const std::string done = "Backed up 2 files (2.0 KB, 900 bytes in the archive) in 1 second";
    const struct {
        uint64_t count;
        std::vector<std::string> named;
        uint64_t pruned;
        std::string tail;
    } cases[] = {
        {0, {}, 0, ""},
        {1, {".git"}, 0, "; passed over 1 folder whose name begins with a full stop: .git"},
        {3,
         {".git", ".cache", "sub/.ssh"},
         0,
         "; passed over 3 folders whose names begin with a full stop: .git, .cache, sub/.ssh"},
        {1234,
         {".a", ".b", ".c"},
         0,
         "; passed over 1,234 folders whose names begin with a full stop: .a, .b, .c and 1,231 more"},
        // Control characters in a name never reach the line as they are.
        {2,
         {".esc\x1B[2J", "a/.new\nline"},
         0,
         "; passed over 2 folders whose names begin with a full stop: .esc\\x1B[2J, a/.new\\x0Aline"},
        {1, {".local"}, 2, "; deleted 2 old archives; passed over 1 folder whose name begins with a full stop: .local"},
    };
    for (const auto& c : cases) {
        RunSummary summary{2, 2000, 900, 1, "/b/x.zip", c.pruned};
        summary.dot_folders_passed = c.count;
        summary.first_dot_folders = c.named;
        EXPECT_EQ(summary_text(summary), done + c.tail) << c.count;
    }
}

}  // namespace
}  // namespace tovik
