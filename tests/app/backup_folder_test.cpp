#include <gtest/gtest.h>

#include <string>

#include "app/backup_folder.h"
#include "app/run_log.h"
#include "tests/support/test_platform.h"

namespace tovik {
namespace {

TEST(BackupFolder, AMissingOneIsNotConnectedWhenItsParentIsGoneOrItHeldArchivesBefore) {
    test::TempDir dir;
    test::TestPlatform platform_;
    const test::ScopedSettings settings{dir / "config"};
    test::make_folder(dir / "config");
    test::make_folder(dir / "media");
    test::make_folder(dir / "Backups");
    RunLogEntry made_before;
    made_before.outcome = RunOutcome::complete;
    made_before.folder = dir / "Docs";
    made_before.archive = dir / "media/Drive/Docs/Docs_20240302_65E314C0.zip";
    ASSERT_TRUE(append_run_log(platform_, made_before));
    const struct {
        const char* what;
        std::string folder;
        BackupFolderState state;
    } cases[] = {
        {"there", dir / "Backups", BackupFolderState::there},
        {"there, with a trailing slash", dir / "Backups/", BackupFolderState::there},
        {"the mount point gone", dir / "usb/Backups", BackupFolderState::not_connected},
        {"a drive's root that held archives", dir / "media/Drive", BackupFolderState::not_connected},
        {"the same, with a trailing slash", dir / "media/Drive/", BackupFolderState::not_connected},
        {"a name that merely begins the same", dir / "media/Dri", BackupFolderState::not_made},
        {"never made, beside the others", dir / "media/Other", BackupFolderState::not_made},
    };
    for (const auto& c : cases) EXPECT_EQ(backup_folder_state(platform_, c.folder), c.state) << c.what;
}

}  // namespace
}  // namespace tovik
