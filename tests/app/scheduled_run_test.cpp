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
#include "platform/schedule.h"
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
        for (const std::string& folder : folders) entries.push_back({folder, folder, {}, {}});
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

// A folder added a minute ago has had no chance of a backup yet.
TEST_F(ScheduledRunTest, AFolderWithoutABackupIsFirstDueReminderDaysAfterItWasAdded) {
    remember({docs, photos}, "ReminderDays=3\n");
    int64_t now = 1'765'720'800;
    platform_.now = [&now] { return now; };
    const auto due = [&] {
        std::vector<std::string> folders;
        for (const std::string& folder : {docs, photos}) {
            if (overdue_folder(platform_, backups, folder, {}, 3, now)) folders.push_back(folder);
        }
        return folders;
    };
    EXPECT_TRUE(due().empty());
    now += 3 * kDay;
    EXPECT_TRUE(due().empty());
    now += 1;
    EXPECT_EQ(due(), (std::vector<std::string>{docs, photos}));
    // Backed up, then gone from the disk: its days count anew from then.
    remember({docs});
    ASSERT_EQ(run().runs.size(), 1u);
    std::filesystem::remove_all(backups + "/Docs");
    EXPECT_TRUE(due() == std::vector<std::string>{photos});
    now += 3 * kDay + 1;
    EXPECT_EQ(due(), (std::vector<std::string>{docs, photos}));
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
    // Both are first due a week after they were first seen.
    int64_t now = 1'765'720'800;
    platform_.now = [&now] { return now; };
    EXPECT_TRUE(check_reminders(platform_, [](const Notice&) { return true; }).empty());
    now += 7 * kDay + 1;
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

// An unplugged drive: one notice for every folder, once, however often the
// system tries again, and the backups once it is back.
TEST_F(ScheduledRunTest, ABackupFolderNotConnectedIsToldOnceForAllFoldersAndBackedUpIntoOnceBack) {
    const std::string drive = dir / "usb";
    backups = drive + "/Backups";
    remember({docs, photos});
    const ScheduledResult away = run();
    EXPECT_EQ(away.exit_status, platform::kExitWaitingForBackupFolder);
    EXPECT_EQ(away.runs, (std::vector<FolderRun>{{docs, RunOutcome::failed}, {photos, RunOutcome::failed}}));
    // No reminder either: the archives are out of sight, not gone.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, NoticeKind::waiting);
    EXPECT_EQ(shown[0].folder, "");
    EXPECT_EQ(shown[0].body, "The backups of 2 folders wait for " + backups +
                                 ": connect the drive. They are made once it is back, without another notice.");
    EXPECT_FALSE(test::exists(drive));
    const auto log = read_run_log(platform_);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].folder, photos);
    EXPECT_EQ(log[1].outcome, RunOutcome::failed);
    EXPECT_EQ(log[1].message,
              "The backup folder " + backups +
                  " is not connected: connect the drive that holds it, or choose another backup folder.");

    shown.clear();
    EXPECT_EQ(run().exit_status, platform::kExitWaitingForBackupFolder);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(read_run_log(platform_).size(), 2u);
    EXPECT_TRUE(check_reminders(platform_, [](const Notice&) { return true; }).empty());

    test::make_folder(backups);
    const ScheduledResult back = run();
    EXPECT_EQ(back.exit_status, 0);
    EXPECT_EQ(back.runs, (std::vector<FolderRun>{{docs, RunOutcome::complete}, {photos, RunOutcome::complete}}));
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(newest(docs, ArchiveWanted::complete));

    // Away again, after archives were made there: told again, for one folder.
    std::filesystem::remove_all(drive);
    remember({docs});
    EXPECT_EQ(run().exit_status, platform::kExitWaitingForBackupFolder);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].body.substr(0, shown[0].body.find(':')), "The backup of " + docs + " waits for " + backups);
    // A notice that never reached the user is given at the next try.
    shown.clear();
    forget_waiting_told(platform_);
    run();
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(ScheduledRunTest, EachRunIsToldAsItEndsWithWhatItSaid) {
    remember({docs, dir / "Missing"}, "ReminderDays=0\n");
    std::vector<std::string> ended;
    run_scheduled(
        platform_, [](const Notice&) { return true; }, {},
        [&](const FolderRun& done, const std::vector<std::string>& messages) {
            ended.push_back(done.folder + " " + std::string(outcome_word(done.outcome)) + " " +
                            std::to_string(messages.size()));
        });
    EXPECT_EQ(ended, (std::vector<std::string>{docs + " complete 0", dir / "Missing" + " failed 1"}));
    EXPECT_EQ(run_ended_line({docs, RunOutcome::complete}, {"a summary"}), docs + ": complete");
    EXPECT_EQ(run_ended_line({docs, RunOutcome::incomplete}, {"2 files could not be backed up:\nmore"}),
              docs + ": incomplete: 2 files could not be backed up:");
}

// Windows' balloon holds 63 and 255 UTF-16 code units: what it shows is the
// notice's own words, cut where it can be seen to be.
TEST(FittedNotice, ALongTextIsCutAfterAWholeWordAndSaysSo) {
    const struct {
        std::string text;
        std::size_t units;
        std::string shown;
    } cases[] = {
        {"Backup failed: Documents", 63, "Backup failed: Documents"},
        {"Backup failed: Documents", 24, "Backup failed: Documents"},
        {"Backup failed: Documents", 23, "Backup failed:\u2026"},
        {"/home/ann/Documents\nThe folder to back up was not found", 30, "/home/ann/Documents\nThe\u2026"},
        {"/home/ann/Documents\nThe folder", 21, "/home/ann/Documents\u2026"},
        // A character beyond the first 65536 takes two units, and is never halved.
        {"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600", 7, "\U0001F600\U0001F600\U0001F600\u2026"},
        {"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600", 8, "\U0001F600\U0001F600\U0001F600\u2026"},
        {"\u00e9t\u00e9 \u00e9t\u00e9", 6, "\u00e9t\u00e9\u2026"},
    };
    for (const auto& c : cases) {
        const Notice notice{NoticeKind::failed, "/home/ann/Documents", c.text, c.text};
        const Notice fitted = fitted_notice(notice, c.units, c.units);
        EXPECT_EQ(fitted.title, c.shown) << c.text << " in " << c.units;
        EXPECT_EQ(fitted.body, c.shown) << c.text << " in " << c.units;
        EXPECT_EQ(fitted.kind, notice.kind);
        EXPECT_EQ(fitted.folder, notice.folder);
    }
    // Each text on its own.
    const Notice both = fitted_notice({NoticeKind::overdue, "", "Backup reminder: Documents", "Short"}, 10, 255);
    EXPECT_EQ(both.title, "Backup\u2026");
    EXPECT_EQ(both.body, "Short");
}

TEST(NoticeUrgency, OnlyWhatFailedIsUrgent) {
    const std::pair<NoticeKind, bool> cases[] = {
        {NoticeKind::failed, true},   {NoticeKind::incomplete, true}, {NoticeKind::list_unreadable, true},
        {NoticeKind::overdue, false}, {NoticeKind::waiting, false},
    };
    for (const auto& [kind, urgent] : cases) EXPECT_EQ(is_urgent(kind), urgent) << static_cast<int>(kind);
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
