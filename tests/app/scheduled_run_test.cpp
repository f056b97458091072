#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/backup_archives.h"
#include "app/folder_rows.h"
#include "app/reminder.h"
#include "app/remembered_folders.h"
#include "app/run_log.h"
#include "app/scheduled_run.h"
#include "tests/support/test_platform.h"

namespace tovik {
namespace {

constexpr int64_t kDay = 86'400;

class ScheduledRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::make_folder(backups);
        for (const std::string& folder : {docs, photos}) {
            test::make_folder(folder);
            test::write_file(folder + "/a.txt", "content of " + folder);
            test::write_file(folder + "/b.txt", "more of " + folder);
        }
    }
    // The settings with these folders remembered.
    void remember(const std::vector<std::string>& folders, const std::string& more = "") {
        std::vector<RememberedFolder> entries;
        for (const std::string& folder : folders) entries.push_back({folder, folder, {}});
        settings.write("Folder=" + backups + "\nFolders=" + encode_folder_list(entries) + "\n" + more);
    }
    ScheduledResult run() {
        return run_scheduled(platform_, [this](const Notice& notice) {
            shown.push_back(notice);
            return true;
        });
    }
    std::optional<BackupArchive> newest(const std::string& folder, ArchiveWanted wanted) {
        return newest_archive(platform_, backup_identity(backups, folder), wanted);
    }

    test::TempDir dir;
    test::TestPlatform platform_;
    test::ScopedSettings settings{dir / "config"};
    std::string backups = dir / "Backups";
    std::string docs = dir / "Docs";
    std::string photos = dir / "Photos";
    std::vector<Notice> shown;
};

TEST_F(ScheduledRunTest, EachFolderIsBackedUpAndOnlyTheIncompleteOneIsTold) {
    remember({docs, photos});
    platform_.open_fails = [this](const std::string& path) { return path == photos + "/b.txt"; };
    const ScheduledResult result = run();
    ASSERT_EQ(result.runs.size(), 2u);
    EXPECT_EQ(result.runs[0].outcome, RunOutcome::complete);
    EXPECT_EQ(result.runs[1].outcome, RunOutcome::incomplete);
    EXPECT_EQ(result.exit_status, exit_status(RunOutcome::incomplete));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown, result.notices);
    EXPECT_EQ(shown[0].kind, NoticeKind::incomplete);
    EXPECT_EQ(shown[0].folder, photos);
    EXPECT_EQ(shown[0].title, "Backup incomplete: Photos");
    EXPECT_NE(shown[0].body.find(photos + "/b.txt"), std::string::npos) << shown[0].body;
    EXPECT_TRUE(newest(docs, ArchiveWanted::complete));
    const auto photos_archive = newest(photos, ArchiveWanted::any);
    ASSERT_TRUE(photos_archive);
    EXPECT_FALSE(photos_archive->complete);

    const auto log = read_run_log(platform_);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].folder, docs);
    EXPECT_EQ(log[0].outcome, RunOutcome::complete);
    EXPECT_EQ(log[0].files, 2u);
    EXPECT_EQ(log[0].archive, newest(docs, ArchiveWanted::any)->path);
    EXPECT_EQ(log[1].folder, photos);
    EXPECT_EQ(log[1].outcome, RunOutcome::incomplete);
    EXPECT_EQ(log[1].files, 1u);
    EXPECT_EQ(log[1].left_out, 1u);
    EXPECT_EQ(log[1].archive, photos_archive->path);
}

TEST_F(ScheduledRunTest, TheExitStatusIsTheWorstOfTheRuns) {
    struct Case {
        std::vector<RunOutcome> outcomes;
        RunOutcome worst;
        std::size_t notices;
    };
    const Case cases[] = {
        {{RunOutcome::complete, RunOutcome::complete}, RunOutcome::complete, 0},
        {{RunOutcome::nothing_to_do, RunOutcome::complete}, RunOutcome::nothing_to_do, 0},
        {{RunOutcome::incomplete, RunOutcome::complete}, RunOutcome::incomplete, 1},
        {{RunOutcome::failed, RunOutcome::incomplete}, RunOutcome::failed, 2},
        {{RunOutcome::complete, RunOutcome::failed}, RunOutcome::failed, 1},
        {{RunOutcome::aborted, RunOutcome::complete}, RunOutcome::aborted, 0},
    };
    // ReminderDays=0: only the runs' own notices count here.
    remember({docs, photos}, "ReminderDays=0\n");
    for (const Case& c : cases) {
        shown.clear();
        std::size_t index = 0;
        const ScheduledResult result = run_scheduled(
            platform_,
            [this](const Notice& notice) {
                shown.push_back(notice);
                return true;
            },
            [&](const std::string&, ProgressWindow& window) {
                window.show_message("said by run " + std::to_string(index));
                return c.outcomes[index++];
            });
        EXPECT_EQ(result.exit_status, exit_status(c.worst));
        EXPECT_EQ(shown.size(), c.notices);
        // An abort stops the rest, as Abort does in the window.
        EXPECT_EQ(result.runs.size(), c.outcomes[0] == RunOutcome::aborted ? 1u : 2u);
        for (const Notice& notice : shown) EXPECT_NE(notice.body.find("said by run"), std::string::npos);
    }
}

TEST_F(ScheduledRunTest, AFailedRunIsToldWithItsMessage) {
    remember({docs, dir / "Missing"});
    const ScheduledResult result = run();
    ASSERT_EQ(result.runs.size(), 2u);
    EXPECT_EQ(result.runs[1].outcome, RunOutcome::failed);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, NoticeKind::failed);
    EXPECT_EQ(shown[0].title, "Backup failed: Missing");
    EXPECT_NE(shown[0].body.find("Missing"), std::string::npos);
    EXPECT_EQ(result.exit_status, 1);
}

// The notice and the log say what the run said: both numbers, and what to do.
TEST_F(ScheduledRunTest, ARunWithoutRoomOnTheDiskIsToldAsTheRunSaysIt) {
    remember({docs}, "ReminderDays=0\n");
    platform_.free_bytes = [](const std::string&) { return std::optional<uint64_t>(1000); };
    const ScheduledResult result = run();
    ASSERT_EQ(result.runs.size(), 1u);
    EXPECT_EQ(result.runs[0].outcome, RunOutcome::failed);
    const std::string said = "The backup of Docs needs about 1.1 MB, and " + backups +
                             " has 1.0 KB free. Free some space, or set Keep to delete old backups.";
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Backup failed: Docs");
    EXPECT_EQ(shown[0].body, docs + "\n" + said);
    const auto log = read_run_log(platform_);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, said);
    EXPECT_FALSE(test::exists(backups + "/Docs"));
}

TEST_F(ScheduledRunTest, AnOverdueFolderIsRemindedOfOnceUntilItIsBackedUpAgain) {
    remember({docs}, "ReminderDays=3\n");
    int64_t now = 1'765'720'800;
    platform_.now = [&now] { return now; };
    const auto check = [this] { return check_reminders(platform_, [](const Notice&) { return true; }); };
    ASSERT_EQ(run().runs.size(), 1u);
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(check().empty());
    // Four days on, its newest complete backup is too old: told once.
    now += 4 * kDay;
    const auto told = check();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, NoticeKind::overdue);
    EXPECT_EQ(told[0].folder, docs);
    EXPECT_EQ(told[0].title, "Backup reminder: Docs");
    EXPECT_NE(told[0].body.find("No complete backup for 4 days"), std::string::npos) << told[0].body;
    EXPECT_TRUE(check().empty());
    // Backed up again, then overdue again: told again.
    ASSERT_EQ(run().runs.size(), 1u);
    EXPECT_TRUE(shown.empty());
    now += 3 * kDay + 1;
    EXPECT_EQ(check().size(), 1u);
    EXPECT_TRUE(check().empty());
    // A reminder that never reached the user is given again.
    forget_told(platform_, {docs});
    EXPECT_EQ(check().size(), 1u);
    EXPECT_TRUE(check().empty());
}

TEST_F(ScheduledRunTest, AScheduledRunRemindsOfAFolderItCouldNotBackUpOnlyThroughItsFailure) {
    remember({docs, photos}, "ReminderDays=3\n");
    std::filesystem::remove_all(photos);
    const ScheduledResult result = run();
    ASSERT_EQ(result.runs.size(), 2u);
    EXPECT_EQ(result.runs[1].outcome, RunOutcome::failed);
    // Photos has no complete backup at all, but its failure says more.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, NoticeKind::failed);
}

TEST_F(ScheduledRunTest, OverdueWordsAndBounds) {
    constexpr int64_t now = 1'765'720'800;
    EXPECT_FALSE(is_overdue(now - 7 * kDay, 7, now));
    EXPECT_TRUE(is_overdue(now - 7 * kDay - 1, 7, now));
    EXPECT_TRUE(is_overdue(std::nullopt, 7, now));
    EXPECT_FALSE(is_overdue(std::nullopt, 0, now));
    EXPECT_FALSE(is_overdue(now - 900 * kDay, 0, now));
    EXPECT_EQ(overdue_text({"/f", now - 9 * kDay - 5}, now), "No complete backup for 9 days");
    EXPECT_EQ(overdue_text({"/f", now - kDay}, now), "No complete backup for 1 day");
    EXPECT_EQ(overdue_text({"/f", std::nullopt}, now), "No complete backup yet");
}

// A '%' written by hand in the list: the entry cannot be read. It is never
// backed up, and so it is a failed run of its own, told, logged and in the
// exit status, and the reminder tells of it as of a folder never backed up.
TEST_F(ScheduledRunTest, AnEntryThatCannotBeReadIsAFailedRunOfItsOwn) {
    const std::string damaged = dir / "100%";
    settings.write("Folder=" + backups + "\nFolders=" + docs + ";" + damaged + "\n");
    const auto says_why = [&damaged](const Notice& notice) {
        return notice.folder == damaged &&
               notice.body.find(damaged + " cannot be read: a % is not followed by two hexadecimal digits.") !=
                   std::string::npos &&
               notice.body.find("remove it in the main window") != std::string::npos;
    };
    const std::vector<Notice> reminded = check_reminders(platform_, [](const Notice&) { return true; });
    ASSERT_EQ(reminded.size(), 2u);
    EXPECT_EQ(reminded[0].folder, docs);
    EXPECT_EQ(reminded[1].kind, NoticeKind::overdue);
    EXPECT_EQ(reminded[1].title, "Backup reminder: 100%");
    EXPECT_TRUE(says_why(reminded[1])) << reminded[1].body;
    EXPECT_TRUE(check_reminders(platform_, [](const Notice&) { return true; }).empty());

    const ScheduledResult result = run();
    EXPECT_EQ(result.runs, (std::vector<FolderRun>{{docs, RunOutcome::complete}, {damaged, RunOutcome::failed}}));
    EXPECT_EQ(result.exit_status, 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, NoticeKind::failed);
    EXPECT_EQ(shown[0].title, "Backup failed: 100%");
    EXPECT_TRUE(says_why(shown[0])) << shown[0].body;
    EXPECT_TRUE(newest(docs, ArchiveWanted::complete));
    const auto log = read_run_log(platform_);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].folder, damaged);
    EXPECT_EQ(log[1].outcome, RunOutcome::failed);
    EXPECT_EQ(log[1].archive, "");
    EXPECT_NE(log[1].message.find("cannot be read"), std::string::npos) << log[1].message;
}

TEST_F(ScheduledRunTest, AListThatCannotBeReadIsToldAndNothingIsBackedUp) {
    settings.write("Folder=" + backups + "\nFolders=" + docs + "\nFolders=" + photos + "\n");
    const ScheduledResult result = run();
    EXPECT_TRUE(result.runs.empty());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, NoticeKind::list_unreadable);
    EXPECT_EQ(result.exit_status, 1);
}

}  // namespace
}  // namespace tovik
