#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/archive_name.h"
#include "app/backup_archives.h"
#include "app/backup_folder.h"
#include "app/folder_rows.h"
#include "app/progress_text.h"
#include "app/remembered_folders.h"
#include "tests/support/run_archive.h"
#include "tests/support/test_archive.h"
#include "tests/support/test_platform.h"
#include "zip/archive.h"

namespace tovik {
namespace {

// Local time is UTC here, so that the words do not depend on where the
// tests run.
platform::LocalTime utc(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return {{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}, tm.tm_hour, tm.tm_min};
}

constexpr int64_t kNow = 1'765'720'800;  // 14 December 2025, 14:00 UTC

class FolderRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform_.local_clock = utc;
        platform_.now = [] { return kNow; };
        platform_.date = [] { return utc(kNow).date; };
        test::make_folder(backups);
        for (const std::string& folder : {docs, photos}) {
            test::make_folder(folder);
            test::write_file(folder + "/file.txt", "content of " + folder);
        }
    }

    // An archive of `source` made at `seconds`, as a run names and marks it.
    std::string archive(const std::string& source, int64_t seconds, bool complete) const {
        return test::run_archive(backups, source, utc(seconds).date, seconds, complete, source + "/file.txt",
                                 source + "/file.txt");
    }

    RememberedFolders list(const std::string& value) const { return {decode_folder_list(value), ""}; }

    test::TempDir dir;
    test::TestPlatform platform_;
    test::ScopedSettings settings{dir / "config"};
    std::string backups = dir / "backups";
    std::string docs = dir / "Docs";
    std::string photos = dir / "Photos";
};

// Each row tells of the newest archive on the disk, complete or not; a
// folder with none was "never" backed up, and so is every folder while no
// backup folder is chosen.
TEST_F(FolderRowsTest, EachFolderShowsItsNewestArchive) {
    const std::string old_docs = archive(docs, kNow - 3 * 86'400, true);
    const std::string new_docs = archive(docs, kNow - 2 * 3600, true);
    const std::string photos_archive = archive(photos, kNow - 86'400 + 60, false);
    const std::string size_docs = size_text(std::filesystem::file_size(new_docs));
    const std::string size_photos = size_text(std::filesystem::file_size(photos_archive));
    const std::string missing = dir / "Missing";

    const auto rows = folder_rows(platform_, list(docs + ";" + photos + ";" + missing), backups, utc(kNow));
    const std::vector<FolderRow> expected = {
        {docs, docs, "today at 12:00", size_docs, true, new_docs, "", "", ""},
        {photos, photos, "yesterday at 14:01", size_photos, false, photos_archive, "", "", ""},
        {missing, missing, "not found", "", false, std::nullopt, "", "", "", true},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(complete_text(rows[0]), "yes");
    EXPECT_EQ(complete_text(rows[1]), "no");
    EXPECT_EQ(complete_text(rows[2]), "");

    for (const std::string unchosen : {"", "default"}) {
        for (const FolderRow& row : folder_rows(platform_, list(docs + ";" + photos), unchosen, utc(kNow))) {
            EXPECT_EQ(row.when, "never") << unchosen;
            EXPECT_EQ(row.archive, std::nullopt) << unchosen;
        }
    }
}

// A folder that is gone says so instead of when it was backed up, and its
// newest archive is still there to be opened.
TEST_F(FolderRowsTest, AMissingFolderIsNotFound) {
    const std::string made = archive(docs, kNow - 60, true);
    std::filesystem::remove_all(docs);
    const auto rows = folder_rows(platform_, list(docs + ";" + photos), backups, utc(kNow));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].missing);
    EXPECT_EQ(rows[0].when, "not found");
    EXPECT_EQ(rows[0].archive, made);
    EXPECT_FALSE(rows[1].missing);
    EXPECT_EQ(rows[1].when, "never");
}

// The settings as a run takes them give the backup folder and the clock.
TEST_F(FolderRowsTest, TheStoredFolderAndTheClockAreARunsOwn) {
    const std::string made = archive(docs, kNow - 60, true);
    const struct {
        const char* what;
        std::string content;
        std::string when;
    } cases[] = {
        {"a chosen folder", "Folder=" + backups + "\n", "today at 13:59"},
        {"no folder", "Folder=\n", "never"},
        {"settings a run refuses", "Folder=" + backups + "\nKeep=many\n", "never"},
    };
    for (const auto& c : cases) {
        settings.write(c.content);
        const auto rows = folder_rows(platform_, list(docs));
        ASSERT_EQ(rows.size(), 1u) << c.what;
        EXPECT_EQ(rows[0].when, c.when) << c.what;
    }
}

// A damaged entry is listed as it is stored, with why, and is never backed up.
TEST_F(FolderRowsTest, ADamagedEntryIsShownWithItsProblem) {
    const auto rows = folder_rows(platform_, list(docs + ";/b%zz"), backups, utc(kNow));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].folder, "");
    EXPECT_EQ(rows[1].shown, "/b%zz");
    EXPECT_FALSE(rows[1].note.empty());
    EXPECT_EQ(rows[1].when, "");
    EXPECT_EQ(rows[1].archive, std::nullopt);
    EXPECT_EQ(folders_to_back_up(rows, {}), std::vector<std::string>{docs});
    EXPECT_EQ(folders_to_back_up(rows, {1}), std::vector<std::string>{});
}

// Each row tells of its folder's last run, wherever it was started: the
// one going on, or the log's newest line of it.
TEST_F(FolderRowsTest, EachRowTellsOfItsLastRun) {
    const auto logged = [](const std::string& folder, RunOutcome outcome, std::string message, uint64_t left_out) {
        RunLogEntry e;
        e.when = {{2026, 12, 14}, 21, 3};
        e.outcome = outcome;
        e.folder = folder;
        e.left_out = left_out;
        e.message = std::move(message);
        return e;
    };
    const std::string gone = dir / "Gone";
    const std::string quiet = dir / "Quiet";
    const std::vector<RunLogEntry> log = {
        logged(docs, RunOutcome::failed, "older", 0),
        logged(docs, RunOutcome::incomplete, "2 files could not be read", 2),
        logged(photos, RunOutcome::complete, "", 0),
        logged(gone, RunOutcome::failed, "The folder to back up was not found: " + gone, 0),
    };
    auto rows = folder_rows(platform_, list(docs + ";" + photos + ";" + gone + ";" + quiet + ";/b%zz"), backups,
                            utc(kNow));
    add_last_runs(rows, log, {{photos, 40, false, kNow}, {dir / "Elsewhere", 10, false, kNow}});
    std::vector<std::pair<std::string, std::string>> shown;
    for (const FolderRow& row : rows) shown.emplace_back(row.last_run, row.last_run_detail);
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{
                         {"incomplete: 2 left out", "2026-12-14 21:03, incomplete: 2 files could not be read"},
                         {"Backing up… 40 %", "Backing up… 40 %"},
                         {"failed: The folder to back up was not found: " + gone,
                          "2026-12-14 21:03, failed: The folder to back up was not found: " + gone},
                         {"", ""},
                         {"", ""},
                     }));
    // Once the run has ended, its line.
    add_last_runs(rows, log, {});
    EXPECT_EQ(rows[1].last_run, "complete");
}

// The name holds the low 32 bits of the time; its date tells the rest, a
// day either way for the local time zone.
TEST(FolderRows, AnArchivesTimeComesFromItsName) {
    const struct {
        int64_t seconds;
        int date_offset_days;
    } cases[] = {
        {0, 0},
        {1'709'380'800, 0},
        {1'709'380'800, 1},
        {1'709'380'800, -1},
        {4'294'967'295, 0},
        {4'294'967'296, 0},
        {4'294'967'296, -1},
        {6'000'000'000, 1},
    };
    for (const auto& c : cases) {
        const platform::CalendarDate date = utc(c.seconds + c.date_offset_days * 86'400).date;
        const ArchiveStamp stamp{static_cast<uint32_t>(date.year * 10'000 + date.month * 100 + date.day),
                                 static_cast<uint32_t>(c.seconds)};
        EXPECT_EQ(archive_seconds(stamp), c.seconds) << c.seconds << " " << c.date_offset_days;
    }
}

TEST(FolderRows, BackUpNowTakesTheSelectedRowsOrAll) {
    const auto row = [](const std::string& folder, const std::string& shown) {
        FolderRow r;
        r.folder = folder;
        r.shown = shown;
        return r;
    };
    const std::vector<FolderRow> rows = {row("/a", "/a"), row("/b", "/b"), row("", "/c%zz"), row("/d", "/d")};
    const struct {
        std::vector<std::size_t> selected;
        std::vector<std::string> folders;
    } cases[] = {
        {{}, {"/a", "/b", "/d"}},  {{1}, {"/b"}}, {{3, 0}, {"/a", "/d"}},  // in the list's order
        {{0, 0, 9}, {"/a"}},        // once each; a row that is gone is passed over
        {{9}, {"/a", "/b", "/d"}},  // nothing left selected: all
    };
    for (const auto& c : cases) EXPECT_EQ(folders_to_back_up(rows, c.selected), c.folders);
}

// One run per folder, each in a window of its own, until one is aborted
// (with settings of the test's own: none says the backup folder is away).
TEST_F(FolderRowsTest, BackUpNowRunsEachFolderInTurnUntilAnAbort) {
    const struct {
        const char* what;
        std::vector<RunOutcome> outcomes;
        std::size_t runs;
    } cases[] = {
        {"all run", {RunOutcome::complete, RunOutcome::failed, RunOutcome::incomplete}, 3},
        {"an abort stops the rest", {RunOutcome::complete, RunOutcome::aborted, RunOutcome::complete}, 2},
        {"nothing to do goes on", {RunOutcome::nothing_to_do, RunOutcome::complete, RunOutcome::complete}, 3},
    };
    const std::vector<std::string> folders = {"/a", "/b", "/c"};
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<test::RecordingWindow>> windows;
        std::vector<std::string> asked;
        std::vector<std::string> ran;
        const auto runs = back_up_in_turn(
            platform::current(), folders,
            [&](std::size_t index, std::size_t count, const std::string& folder) -> ProgressWindow& {
                asked.push_back(run_heading(index, count, folder));
                windows.push_back(std::make_unique<test::RecordingWindow>());
                return *windows.back();
            },
            [&](const std::string& folder, ProgressWindow& window) {
                EXPECT_EQ(&window, windows.back().get()) << c.what;
                ran.push_back(folder);
                return c.outcomes[ran.size() - 1];
            });
        ASSERT_EQ(runs.size(), c.runs) << c.what;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i], (FolderRun{folders[i], c.outcomes[i]})) << c.what;
            EXPECT_EQ(asked[i], "Backing up " + std::to_string(i + 1) + " of 3: " + folders[i]) << c.what;
        }
        EXPECT_EQ(ran.size(), c.runs) << c.what;
    }
    EXPECT_EQ(run_heading(0, 1, "/a\x1b"), "/a\\x1B");
}

// A backup folder that is away fails every folder alike: the first run says
// so, once, and the others are not tried.
TEST_F(FolderRowsTest, BackUpNowSaysOnceThatTheBackupFolderIsNotConnected) {
    const std::string away = dir / "usb/Backups";
    settings.write("Folder=" + away + "\n");
    std::vector<std::unique_ptr<test::RecordingWindow>> windows;
    const auto runs = back_up_in_turn(platform_, {docs, photos},
                                      [&](std::size_t, std::size_t, const std::string&) -> ProgressWindow& {
                                          windows.push_back(std::make_unique<test::RecordingWindow>());
                                          return *windows.back();
                                      });
    const std::vector<FolderRun> expected = {{docs, RunOutcome::failed}};
    EXPECT_EQ(runs, expected);
    ASSERT_EQ(windows.size(), 1u);
    ASSERT_EQ(windows[0]->messages().size(), 1u);
    EXPECT_EQ(windows[0]->messages()[0], missing_backup_folder_text(BackupFolderState::not_connected, away));
}

// The real run: one archive per folder, which the rows then show.
TEST_F(FolderRowsTest, BackUpNowMakesOneArchivePerFolderThatTheRowsShow) {
    settings.write("Folder=" + backups + "\n");
    const RememberedFolders remembered = list(docs + ";" + photos);
    std::vector<std::unique_ptr<test::RecordingWindow>> windows;
    const auto runs = back_up_in_turn(platform_, folders_to_back_up(folder_rows(platform_, remembered), {}),
                                      [&](std::size_t, std::size_t, const std::string&) -> ProgressWindow& {
                                          windows.push_back(std::make_unique<test::RecordingWindow>());
                                          return *windows.back();
                                      });
    const std::vector<FolderRun> expected = {{docs, RunOutcome::complete}, {photos, RunOutcome::complete}};
    EXPECT_EQ(runs, expected);
    for (const auto& window : windows) EXPECT_EQ(window->summaries.size(), 1u);
    for (const FolderRow& row : folder_rows(platform_, remembered)) {
        EXPECT_EQ(row.when, "today at 14:00") << row.folder;
        ASSERT_TRUE(row.archive) << row.folder;
        EXPECT_TRUE(test::exists(*row.archive)) << row.folder;
        EXPECT_TRUE(row.complete) << row.folder;
    }
}

}  // namespace
}  // namespace tovik
