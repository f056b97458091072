#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/archive_name.h"
#include "app/backup_archives.h"
#include "app/backup_space.h"
#include "app/folder_rows.h"
#include "app/progress_text.h"
#include "app/prune.h"
#include "app/remembered_folders.h"
#include "app/reminder.h"
#include "app/restore.h"
#include "app/restore_view.h"
#include "tests/support/run_archive.h"
#include "tests/support/test_archive.h"
#include "tests/support/test_platform.h"
#include "zip/archive.h"

namespace tovik {
namespace {

platform::LocalTime utc_time(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return {{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}, tm.tm_hour, tm.tm_min};
}

constexpr int64_t kLocatedNow = 1'765'720'800;  // 14 December 2025, 14:00 UTC
constexpr int64_t kOneDay = 86'400;

// A folder moved from Old/Docs to New/Docs, then (in some cases) from
// Older/Papers to Old/Docs before that, and found again with Locate….
class LocatedFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform_.local_clock = utc_time;
        platform_.now = [] { return kLocatedNow; };
        platform_.date = [] { return utc_time(kLocatedNow).date; };
        test::make_folder(backups);
        test::make_folder(moved + "/sub");
        test::write_file(moved + "/sub/file.txt", "moved");
    }

    // An archive of `source` made at `seconds`, as a run there named and
    // marked it, holding sub/file.txt below it.
    std::string archive(const std::string& source, int64_t seconds, bool complete) const {
        return test::run_archive(backups, source, utc_time(seconds).date, seconds, complete, source + "/sub/file.txt",
                                 moved + "/sub/file.txt");
    }

    test::TempDir dir;
    test::TestPlatform platform_;
    test::ScopedSettings settings{dir / "config"};
    std::string backups = dir / "backups";
    std::string moved = dir / "New/Docs";
    std::string old = dir / "Old/Docs";
    std::string older = dir / "Older/Papers";
};

// Until the new place has a backup of its own, what the row, the reminder,
// the room below the list and the restore window say of the folder comes
// from the backups made where it was; then the newest is the new place's,
// and the old ones are still listed for restoring. Keep, counting the new
// place's runs, leaves them alone.
TEST_F(LocatedFolderTest, ItsBackupsMadeWhereItWasStayFound) {
    const struct {
        const char* what;
        std::string located_from;  // the LocatedFrom setting
        // The archives: where each was made, how long ago, complete or not.
        struct Made {
            std::string source;
            int64_t ago;
            bool complete;
        };
        std::vector<Made> made;
        std::optional<std::size_t> newest;  // index into `made`: the row's archive
        std::string when;
        bool overdue;
        std::vector<std::size_t> restore_list;  // into `made`, newest first
    } cases[] = {
        {"only the old place's backup", moved + ";" + old, {{old, 2 * 3600, true}}, 0, "today at 12:00", false, {0}},
        {"the old place's run left files out",
         moved + ";" + old,
         {{old, 3600, false}, {old, 9 * kOneDay, true}},
         0,
         "today at 13:00",
         true,
         {0, 1}},
        {"the new place's backup is newer",
         moved + ";" + old,
         {{old, 3 * kOneDay, true}, {moved, 60, true}},
         1,
         "today at 13:59",
         false,
         {1, 0}},
        {"located twice, the oldest backup made two places back",
         moved + ";" + old + ";" + older,
         {{older, 10 * kOneDay, true}, {old, 9 * kOneDay, true}},
         1,
         "9 days ago",
         true,
         {1, 0}},
        {"without the record, the old place's backups are another folder's",
         "",
         {{old, 2 * 3600, true}},
         std::nullopt,
         "never",
         false,
         {}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(backups);
        test::make_folder(backups);
        settings.write("Folder=" + backups + "\nKeep=1\nFolders=" + moved + "\n" +
                       (c.located_from.empty() ? "" : "LocatedFrom=" + c.located_from + "\n"));
        std::vector<std::string> paths;
        for (const auto& m : c.made) paths.push_back(archive(m.source, kLocatedNow - m.ago, m.complete));
        const RememberedFolders list = read_remembered_folders(platform_);
        ASSERT_EQ(list.folders.size(), 1u) << c.what;

        // The row.
        const std::vector<FolderRow> rows = folder_rows(platform_, list);
        ASSERT_EQ(rows.size(), 1u) << c.what;
        EXPECT_EQ(rows[0].when, c.when) << c.what;
        EXPECT_EQ(rows[0].archive, c.newest ? std::optional(paths[*c.newest]) : std::nullopt) << c.what;
        EXPECT_EQ(rows[0].size, c.newest ? size_text(std::filesystem::file_size(paths[*c.newest])) : "") << c.what;
        EXPECT_EQ(rows[0].complete, c.newest && c.made[*c.newest].complete) << c.what;

        // The reminder, after 7 days without a complete backup.
        const auto overdue = overdue_folder(platform_, backups, moved, list.folders[0].earlier, 7, kLocatedNow);
        EXPECT_EQ(overdue.has_value(), c.overdue) << c.what;

        // The room below the list counts every backup of the folder.
        uint64_t taken = 0;
        for (const std::string& path : paths) taken += std::filesystem::file_size(path);
        if (!c.located_from.empty()) {
            EXPECT_NE(backup_space(platform_, list).text.find("take " + size_text(taken) + "."), std::string::npos)
                << c.what << ": " << backup_space(platform_, list).text;
        }

        // The restore window, opened at the folder or at a file in it,
        // lists its backups; their entries are named below the folder as it
        // was when each was made.
        for (const std::string& opened : {moved, moved + "/sub/file.txt"}) {
            const RestorePlace place = restore_place(platform_, backups, opened);
            std::vector<std::string> listed;
            for (const BackupArchive& backup : place_backups(platform_, place)) listed.push_back(backup.path);
            std::vector<std::string> expected;
            for (std::size_t i : c.restore_list) expected.push_back(paths[i]);
            EXPECT_EQ(listed, expected) << c.what << ": " << opened;
            if (expected.empty()) continue;
            EXPECT_EQ(place.folder, moved) << c.what;
            EXPECT_EQ(place.below, opened == moved ? "" : "sub/file.txt") << c.what;
            for (const std::string& path : listed) {
                const BackupListing listing = list_backup(platform_, path);
                ASSERT_EQ(listing.items.size(), 1u) << c.what;
                EXPECT_EQ(listing.items[0].path, "sub/file.txt") << c.what << ": " << path;
            }
        }

        // A run at the new place with Keep=1 prunes only what it made there.
        const BackupIdentity here = backup_identity(backups, moved);
        const std::string made_now = archive(moved, kLocatedNow, true);
        PruneRequest prune{
            here.folder, here.base,   keep_newest(1),   kLocatedNow, made_now.substr(made_now.rfind('/') + 1),
            {},          here.origin, here.entry_prefix};
        for (std::filesystem::directory_iterator it(here.folder), end; it != end; ++it) {
            prune.there_before.push_back(it->path().filename().string());
        }
        prune_archives(platform_, prune);
        for (std::size_t i = 0; i < c.made.size(); ++i) {
            EXPECT_EQ(std::filesystem::exists(paths[i]), c.made[i].source != moved) << c.what << ": " << paths[i];
        }
    }
}

}  // namespace
}  // namespace tovik
