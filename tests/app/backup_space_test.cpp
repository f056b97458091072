#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/archive_name.h"
#include "app/backup_space.h"
#include "tests/support/test_archive.h"
#include "tests/support/test_platform.h"

namespace tovik {
namespace {

class BackupSpaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string& folder : {docs, photos, other_docs}) {
            test::make_folder(folder);
            test::write_file(folder + "/a.txt", std::string(5000, 'x') + folder);
        }
        list.folders = {{docs, docs, {}, {}}, {photos, photos, {}, {}}, {{}, "bad", "cannot be read", {}}};
    }
    // An archive of `folder` named for `second`, complete or not; its size.
    uint64_t make_archive(const std::string& folder, uint32_t second, bool complete) const {
        const std::string base = backup_name(folder);
        const std::string path = archive_path(backups, base, {2024, 3, 1}, second);
        test::make_folder(backups + "/" + base);
        auto archive = test::create_archive(path, "");
        EXPECT_NE(archive, nullptr);
        EXPECT_EQ(archive->add((folder + "/a.txt").substr(1), folder + "/a.txt"), ArchiveResult::ok);
        const std::string origin = origin_comment(folder);
        EXPECT_TRUE(archive->set_comment(complete ? origin : incomplete_comment(origin, "1 file")));
        EXPECT_EQ(archive->close(), ArchiveResult::ok);
        return std::filesystem::file_size(path);
    }

    test::TempDir dir;
    test::TestPlatform platform_;
    std::string backups = dir / "Backups";
    std::string docs = dir / "Docs";
    std::string photos = dir / "Photos";
    // Not listed, but its archives share the folder of Docs' archives.
    std::string other_docs = dir / "elsewhere/Docs";
    RememberedFolders list;
};

TEST_F(BackupSpaceTest, SaysWhatIsFreeWhatTheListedBackupsTakeAndWhenTheNextWouldNotFit) {
    const uint64_t old_docs = make_archive(docs, 100, true);
    const uint64_t new_docs = make_archive(docs, 200, true);
    const uint64_t photos_incomplete = make_archive(photos, 100, false);
    make_archive(other_docs, 300, true);
    const uint64_t taken = old_docs + new_docs + photos_incomplete;
    // Photos has no complete archive: only Docs' next backup is estimated.
    const uint64_t next = (uint64_t{1} << 20) + new_docs;
    const std::string takes = "the backups of these folders take " + size_text(taken) + ".";
    const std::string short_of = "The next backups of these folders need about " + size_text(next) +
                                 ", more than the " + size_text(next - 1) + " free: ";
    const struct {
        const char* what;
        std::string folder;
        KeepRule keep;
        std::optional<uint64_t> free;
        BackupSpace shown;
    } cases[] = {
        {"no backup folder", "", {}, 1, {}},
        {"the system cannot say", backups, {}, std::nullopt, {backups + ": " + takes, ""}},
        {"room enough", backups, {}, next, {backups + " has " + size_text(next) + " free; " + takes, ""}},
        {"too little, keeping all",
         backups,
         {},
         next - 1,
         {backups + " has " + size_text(next - 1) + " free; " + takes,
          short_of + "free some space, or set Keep to delete old backups."}},
        {"too little, with Keep",
         backups,
         keep_newest(3),
         next - 1,
         {backups + " has " + size_text(next - 1) + " free; " + takes,
          short_of + "runs will delete old backups that Keep lets go, or be refused."}},
        // The drive's mount point is gone with it.
        {"not connected",
         dir / "usb/Backups",
         {},
         next,
         {"", "The backup folder " + (dir / "usb/Backups") +
                  " is not connected: connect the drive that holds it, or choose another backup folder."}},
    };
    for (const auto& c : cases) {
        platform_.free_bytes = [&c](const std::string&) { return c.free; };
        EXPECT_EQ(backup_space(platform_, list, c.folder, c.keep), c.shown) << c.what;
    }
}

}  // namespace
}  // namespace tovik
