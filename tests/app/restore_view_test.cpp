#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/archive_name.h"
#include "app/restore_view.h"
#include "tests/support/test_archive.h"
#include "tests/support/test_platform.h"
#include "zip/archive.h"

namespace tovik {
namespace {

// The local time the tests read: the seconds since 1970 as if UTC.
platform::LocalTime utc(int64_t seconds) {
    const int64_t days = seconds / 86400;
    const int64_t rest = seconds % 86400;
    // Howard Hinnant's days-to-civil.
    const int64_t z = days + 719468;
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2));
    return {{year, month, day}, static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60)};
}

class RestoreView : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string src = dir / "Projects";
    std::string backups = dir / "Backups";
    test::TestPlatform os;

    void SetUp() override {
        for (const char* folder : {"", "/docs", "/docs/old"}) test::make_folder(src + folder);
        test::write_file(src + "/a.txt", "a");
        test::write_file(src + "/docs/old/b.txt", "b");
        // 2024-12-11 18:00 UTC.
        os.now = [] { return int64_t{1733940000}; };
        os.local_clock = utc;
    }

    // A backup of `src` as a run names and marks it, in `folder`.
    std::string back_up(const std::string& folder, const std::string& name) {
        test::make_folder(folder);
        const std::string path = folder + "/" + name;
        auto archive = test::create_archive(path, nullptr);
        EXPECT_NE(archive, nullptr);
        for (const char* file : {"a.txt", "docs/old/b.txt"}) {
            EXPECT_EQ(archive->add(test::backed_up_name(src + "/" + file), src + "/" + file), ArchiveResult::ok);
        }
        archive->set_comment(origin_comment(src));
        EXPECT_EQ(archive->close(), ArchiveResult::ok);
        return path;
    }
};

TEST_F(RestoreView, AFileManagersPathOpensAtTheNearestBackedUpFolderAboveIt) {
    const BackupIdentity identity = backup_identity(backups, src);
    back_up(identity.folder, "Projects_20241209_6756B2C4.zip");
    struct Case {
        std::string path;
        std::string below;
        bool file;
    };
    const Case cases[] = {
        {src, "", false},
        {src + "/docs/old", "docs/old", false},
        {src + "/docs/old/b.txt", "docs/old/b.txt", true},
        {src + "/docs/gone since", "docs/gone since", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const RestorePlace place = restore_place(os, backups, c.path);
        EXPECT_EQ(place.problem, "");
        EXPECT_EQ(place.folder, src);
        EXPECT_EQ(place.identity.folder, identity.folder);
        EXPECT_EQ(place.below, c.below);
        EXPECT_EQ(place.file, c.file);
    }
    const RestorePlace above = restore_place(os, backups, dir.path());
    EXPECT_EQ(above.folder, "");
    EXPECT_EQ(above.problem.rfind("No backup of " + dir.path() + " or of a folder that holds it is in ", 0), 0u)
        << above.problem;
    EXPECT_NE(restore_place(os, "", src).problem, "");
}

TEST_F(RestoreView, AnArchiveOpenedByHandBringsTheBackupsBesideIt) {
    // A backup folder moved elsewhere: its archives still say which folder
    // they back up, and are found beside the one opened.
    const std::string moved = dir / "elsewhere/Projects";
    const std::string older = back_up(moved, "Projects_20241209_6756B2C4.zip");
    const std::string newer = back_up(moved, "Projects_20241210_67580444.zip");
    const RestorePlace place = archive_place(os, older);
    EXPECT_EQ(place.problem, "");
    EXPECT_EQ(place.folder, src);
    EXPECT_EQ(place.lone_archive, "");
    const std::vector<BackupArchive> found = place_backups(os, place);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, newer);
    EXPECT_EQ(found[1].path, older);

    // Renamed by hand, it is shown alone, and still restores where it was.
    const std::string renamed = dir / "elsewhere/mine.zip";
    test::write_file(renamed, test::read_file(older));
    // A file manager's entry on an archive opens it as Open a backup
    // archive… does; on another file, at the folder that holds it.
    EXPECT_EQ(window_place(os, backups, newer).identity.folder, moved);
    EXPECT_EQ(window_place(os, backups, renamed).lone_archive, renamed);
    const RestorePlace alone = archive_place(os, renamed);
    EXPECT_EQ(alone.folder, src);
    EXPECT_EQ(alone.lone_archive, renamed);
    ASSERT_EQ(place_backups(os, alone).size(), 1u);
    EXPECT_EQ(place_backups(os, alone)[0].path, renamed);

    test::write_file(dir / "not.zip", "no archive");
    const RestorePlace broken = archive_place(os, dir / "not.zip");
    EXPECT_EQ(broken.folder, "");
    EXPECT_NE(broken.problem.find("cannot be read as a backup"), std::string::npos) << broken.problem;
    EXPECT_EQ(window_place(os, backups, dir / "not.zip").lone_archive, "");
    EXPECT_EQ(window_place(os, backups, dir / "not.zip").folder, "");
}

TEST_F(RestoreView, TheBackupsAreListedByTheirTimeAndState) {
    const BackupArchive complete{"x", {20241211, 0x6759C0E8, false}, 2500, true};   // 2024-12-11 16:42
    const BackupArchive incomplete{"y", {20241209, 0x6756B2C4, false}, 12, false};  // 2024-12-09 09:05
    const std::vector<BackupChoiceRow> rows = backup_choice_rows(os, {complete, incomplete});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].when, "today at 16:42");
    EXPECT_EQ(rows[0].state, "complete");
    EXPECT_EQ(rows[0].size, "2.5 KB");
    EXPECT_EQ(rows[1].when, "Monday 9 December at 09:05");
    EXPECT_EQ(rows[1].state, "incomplete");
}

TEST(RestoreViewPaths, FoldersAreWalkedAndNamedBelowTheBackedUpFolder) {
    EXPECT_EQ(parent_folder("docs/old"), "docs");
    EXPECT_EQ(parent_folder("docs"), "");
    EXPECT_EQ(child_path("", "docs"), "docs");
    EXPECT_EQ(child_path("docs", "old"), "docs/old");
    EXPECT_EQ(location_text("/home/me/Projects", ""), "Projects");
    EXPECT_EQ(location_text("/home/me/Projects", "docs/old"), "Projects / docs / old");
    EXPECT_EQ(location_text("/home/me/Pro\x1bjects", "a\nb"), "Pro\\x1Bjects / a\\x0Ab");
    // Nothing selected: the folder shown, or at the top the whole backup.
    EXPECT_EQ(paths_to_restore("", {}), std::vector<std::string>{});
    EXPECT_EQ(paths_to_restore("docs", {}), std::vector<std::string>{"docs"});
    EXPECT_EQ(paths_to_restore("docs", {"docs/a", "docs/b"}), (std::vector<std::string>{"docs/a", "docs/b"}));
    EXPECT_EQ(disk_path("/home/me/Projects", "docs/old/b.txt"), "/home/me/Projects/docs/old/b.txt");
}

TEST_F(RestoreView, RowsShowSizesTimesAndVersionsWithTheirBackups) {
    const ContentRow folder = content_row(os, {"docs", "docs", true, 2500, 1733918400, 3});
    EXPECT_EQ(folder.name, "docs");
    EXPECT_EQ(folder.size, "3 files, 2.5 KB");
    EXPECT_EQ(folder.modified, "2024-12-11 12:00");
    EXPECT_EQ(content_row(os, {"a", "a", false, 1, 0, 1}).size, "1 byte");

    std::vector<BackupArchive> archives;
    for (uint32_t day = 0; day < 5; ++day) {
        archives.push_back({"b", {20241211 - day, 0x6759C0E8u - day * 86400, false}, 1, true});
    }
    FileVersion in_all{"a.txt", 10, 1, 1733918400, {0, 1, 2, 3, 4}, true};
    FileVersion in_one{"a.txt", 20, 2, 0, {3}, false};
    const std::vector<VersionRow> rows = version_rows(os, archives, {in_all, in_one});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].modified, "2024-12-11 12:00");
    EXPECT_EQ(rows[0].size, "10 bytes");
    EXPECT_EQ(rows[0].backups, "in 5 backups: today at 16:42, yesterday at 16:42, Monday 9 December at 16:42, …");
    EXPECT_EQ(rows[0].current, "on the disk now");
    EXPECT_EQ(rows[0].newest, 0u);
    EXPECT_EQ(rows[1].backups, "in 1 backup: Sunday 8 December at 16:42");
    EXPECT_EQ(rows[1].current, "");
    EXPECT_EQ(rows[1].newest, 3u);
}

TEST_F(RestoreView, AConflictSaysWhatIsThereAndWhatTheBackupHolds) {
    const RestoreConflict differing{"docs/a.txt", "/home/me/Projects/docs/a.txt", 1200, 1733738100, 14000, 1733925720,
                                    true};
    const ConflictQuestion question = conflict_question(os, differing);
    EXPECT_EQ(question.text, "a.txt is already in /home/me/Projects/docs and differs from the backup's copy.");
    EXPECT_EQ(question.detail,
              "There now: 14 KB, changed today at 14:02.\nIn the backup: 1.2 KB, changed Monday 9 December at 09:55.");
    RestoreConflict link = differing;
    link.existing_is_file = false;
    EXPECT_EQ(conflict_question(os, link).text,
              "a.txt in /home/me/Projects/docs is not a file (a link or something else stands there).");
    EXPECT_EQ(password_question("/b/Projects_20241209_6756B2C4.zip", 1),
              "The backup Projects_20241209_6756B2C4.zip does not open with the password in the settings: it was made "
              "with another one. Its password:");
    EXPECT_EQ(password_question("/b/x.zip", 2).rfind("Wrong password. The backup x.zip", 0), 0u);
}

TEST(RestoreViewSummary, TheResultNamesEveryFileNotRestoredAsAsked) {
    RestoreSummary summary;
    summary.outcome = RestoreOutcome::partly;
    summary.target = "/t";
    summary.restored = {{"a", "/t/a", ""}};
    summary.kept_both = {{"b.txt", "/t/b (restored 2024-12-09 09.15).txt", ""}};
    summary.skipped = {{"c", "/t/c", "kept as it is, as chosen"}};
    summary.failed = {{"../d", "", "the name reaches outside the folder"}};
    const std::string text = restore_result_text(summary);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "Restored 2 files (0 bytes) to /t in under a second; 1 kept beside a differing file, 1 skipped, "
              "1 not restored");
    EXPECT_NE(text.find("\nNot restored: ../d: the name reaches outside the folder"), std::string::npos) << text;
    EXPECT_NE(text.find("\nSkipped: c: kept as it is, as chosen"), std::string::npos) << text;
    EXPECT_NE(text.find("\nKept both: b.txt, the backup's copy as /t/b (restored 2024-12-09 09.15).txt"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace tovik
