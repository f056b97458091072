#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/archive_name.h"
#include "app/backup_archives.h"
#include "tests/support/test_archive.h"
#include "tests/support/test_platform.h"
#include "zip/archive.h"
#include "app/entry_naming.h"

namespace tovik {
namespace {

// A backup folder with the archives of a case. Files are named as in the
// archive folder, with a prefix for what they are: none, an archive of the
// backed-up folder; "incomplete:" one of a run that left files out; "old:"
// one made before archives named their folder; "other:" one of another
// folder of the same name; "empty:" one with no entry; "text:" no archive;
// "link:" a link to an archive of the folder elsewhere; "dir:" a folder.
struct BackupFolder {
    test::TempDir dir;
    std::string backups = dir / "backups";
    std::string folder = backups + "/Docs";
    std::string source = dir / "a/Docs";
    std::string other = dir / "b/Docs";
    std::string elsewhere = dir / "elsewhere";

    BackupFolder() {
        for (const std::string& f : {backups, folder, dir / "a", source, dir / "b", other, elsewhere}) {
            test::make_folder(f);
        }
        test::write_file(source + "/file.txt", "a");
        test::write_file(other + "/file.txt", "b, a little longer");
    }

    static void archive(const std::string& path, const std::string& from, const std::optional<std::string>& comment,
                        bool empty) {
        std::unique_ptr<Archive> archive = test::create_archive(path, "");
        ASSERT_NE(archive, nullptr) << path;
        const std::string file = from + "/file.txt";
        if (!empty) {
            ASSERT_EQ(archive->add(test::backed_up_name(file), file), ArchiveResult::ok);
        }
        if (comment) {
            ASSERT_TRUE(archive->set_comment(*comment));
        }
        ASSERT_EQ(archive->close(), ArchiveResult::ok);
    }

    void make(const std::string& file) const {
        const auto colon = file.find(':');
        const std::string kind = colon == std::string::npos ? "" : file.substr(0, colon);
        const std::string name = file.substr(colon == std::string::npos ? 0 : colon + 1);
        const std::string path = folder + "/" + name;
        const std::string origin = origin_comment(source);
        if (kind == "link") {
            archive(elsewhere + "/" + name, source, origin, false);
            EXPECT_EQ(::symlink((elsewhere + "/" + name).c_str(), path.c_str()), 0);
        } else if (kind == "dir") {
            test::make_folder(path);
        } else if (kind == "text") {
            test::write_file(path, "no archive");
        } else if (kind == "incomplete") {
            archive(path, source, incomplete_comment(origin, "2 files"), false);
        } else if (kind == "old") {
            archive(path, source, std::nullopt, false);
        } else if (kind == "other") {
            archive(path, other, origin_comment(other), false);
        } else {
            archive(path, source, origin, kind == "empty");
        }
    }
};

TEST(BackupArchives, TheIdentityIsWhatARunNamesAndMarks) {
    const BackupIdentity identity = backup_identity("/b", "/home/me/Docs");
    EXPECT_EQ(identity.folder, "/b/Docs");
    EXPECT_EQ(identity.base, "Docs");
    EXPECT_EQ(identity.origin, origin_comment("/home/me/Docs"));
    EXPECT_EQ(identity.entry_prefix, stored_folder_prefix("/home/me/Docs"));
    EXPECT_EQ(backup_identity("/b", "/").folder, "/b/root");
}

// Only what the disk holds counts, by the time in the names, and only this
// program's finished archives of the folder itself.
TEST(BackupArchives, TheNewestArchiveIsTheNewestNamedOneOfTheFolder) {
    const struct {
        const char* what;
        std::vector<std::string> files;
        std::string newest;  // empty: none
        bool complete = true;
        std::string newest_complete = newest;  // empty: none
    } cases[] = {
        {"none", {}, ""},
        {"one", {"Docs_20240302_65E314C0.zip"}, "Docs_20240302_65E314C0.zip"},
        // 9 < A < 10 in hexadecimal; the listing's order does not count.
        {"by the time in the name",
         {"Docs_20240303_A.zip", "Docs_20240304_10.zip", "Docs_20240302_9.zip"},
         "Docs_20240304_10.zip"},
        {"an incomplete run's",
         {"Docs_20240302_1.zip", "incomplete:Docs_20240303_2.zip"},
         "Docs_20240303_2.zip",
         false,
         "Docs_20240302_1.zip"},
        {"only incomplete ones", {"incomplete:Docs_20240302_1.zip"}, "Docs_20240302_1.zip", false, ""},
        {"another folder of the same name's",
         {"Docs_20240302_1.zip", "other:Docs_20240303_2.zip"},
         "Docs_20240302_1.zip"},
        {"one made before archives named their folder", {"old:Docs_20240302_1.zip"}, "Docs_20240302_1.zip"},
        {"never unfinished, a link, a folder, no archive or an empty one",
         {"Docs_20240301_1.zip", "Docs_20240302_2.zip.partial", "link:Docs_20240303_3.zip", "dir:Docs_20240304_4.zip",
          "text:Docs_20240305_5.zip", "empty:Docs_20240306_6.zip"},
         "Docs_20240301_1.zip"},
        {"never another name",
         {"Docs_20240301_1.zip", "Other_20240302_2.zip", "docs_20240303_3.zip", "Docs_20240304_4.zip.bak",
          "Docs_2024030_5.zip"},
         "Docs_20240301_1.zip"},
    };
    for (const auto& c : cases) {
        BackupFolder f;
        for (const std::string& file : c.files) f.make(file);
        // File times say the opposite of the names: they must not count.
        int age = 0;
        for (const auto& entry : std::filesystem::directory_iterator(f.folder)) {
            if (entry.is_symlink()) continue;
            std::filesystem::last_write_time(entry.path(),
                                             std::filesystem::file_time_type::clock::now() + std::chrono::hours(++age));
        }
        test::TestPlatform os;
        const BackupIdentity identity = backup_identity(f.backups, f.source);
        for (const ArchiveWanted wanted : {ArchiveWanted::any, ArchiveWanted::complete}) {
            const std::string& expected = wanted == ArchiveWanted::any ? c.newest : c.newest_complete;
            const std::optional<BackupArchive> newest = newest_archive(os, identity, wanted);
            if (expected.empty()) {
                EXPECT_FALSE(newest.has_value()) << c.what << ": " << newest->path;
                continue;
            }
            ASSERT_TRUE(newest.has_value()) << c.what;
            const std::string path = f.folder + "/" + expected;
            EXPECT_EQ(*newest,
                      (BackupArchive{path, *parse_archive_name(expected, "Docs"), std::filesystem::file_size(path),
                                     wanted == ArchiveWanted::complete || c.complete}))
                << c.what;
        }
    }
}

// Two folders of one name, one inside the other, share their archives'
// folder. An archive without a comment tells whose it is by its entries'
// names alone: it is a folder's only when the folder its names share is
// exactly that folder.
TEST(BackupArchives, AnArchiveWithoutACommentIsTheBackupOfTheFolderItsEntriesShare) {
    const struct {
        const char* what;
        std::vector<std::string> entries;    // below the test's folder
        std::optional<std::string> comment;  // "outer:", "inner:": their origin
        bool outer;                          // counts for x/Docs
        bool inner;                          // counts for x/Docs/sub/Docs
    } cases[] = {
        {"the outer folder's, with the inner one in it",
         {"x/Docs/a.txt", "x/Docs/sub/Docs/inner.txt"},
         {},
         true,
         false},
        {"the outer folder's, the inner first", {"x/Docs/sub/Docs/inner.txt", "x/Docs/a.txt"}, {}, true, false},
        {"the inner folder's", {"x/Docs/sub/Docs/inner.txt"}, {}, false, true},
        {"the inner folder's, deeper too", {"x/Docs/sub/Docs/inner.txt", "x/Docs/sub/Docs/d/e.txt"}, {}, false, true},
        {"below a subfolder of neither", {"x/Docs/sub/a.txt", "x/Docs/sub/b.txt"}, {}, false, false},
        {"beyond the folder", {"x/Docs/a.txt", "x/Other/b.txt"}, {}, false, false},
        {"a longer name", {"x/Docsy/a.txt"}, {}, false, false},
        {"another comment", {"x/Docs/a.txt"}, "made by hand", false, false},
        {"the comment tells", {"x/Docs/a.txt"}, "inner:", false, true},
        {"no entry", {}, {}, false, false},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const std::string outer = dir / "x/Docs", inner = outer + "/sub/Docs";
        const std::string backups = dir / "backups";
        for (const std::string& f : {dir / "x", outer, outer + "/sub", inner, inner + "/d", dir / "x/Docsy",
                                     dir / "x/Other", backups, backups + "/Docs"}) {
            test::make_folder(f);
        }
        const std::string path = backups + "/Docs/Docs_20240302_1.zip";
        {
            std::unique_ptr<Archive> archive = test::create_archive(path, "");
            ASSERT_NE(archive, nullptr);
            for (const std::string& entry : c.entries) {
                const std::string file = dir / entry;
                test::write_file(file, entry);
                ASSERT_EQ(archive->add(test::backed_up_name(file), file), ArchiveResult::ok) << c.what;
            }
            if (c.comment) {
                ASSERT_TRUE(archive->set_comment(*c.comment == "inner:" ? origin_comment(inner) : *c.comment));
            }
            ASSERT_EQ(archive->close(), ArchiveResult::ok) << c.what;
        }
        test::TestPlatform os;
        const auto origin = read_archive_origin(os, path);
        ASSERT_TRUE(origin.has_value()) << c.what;
        EXPECT_EQ(is_archive_of(*origin, backup_identity(backups, outer)), c.outer) << c.what;
        EXPECT_EQ(is_archive_of(*origin, backup_identity(backups, inner)), c.inner) << c.what;
        // Every use of the archives of a backup counts by the same rule.
        EXPECT_EQ(newest_archive(os, backup_identity(backups, outer)).has_value(), c.outer) << c.what;
        EXPECT_EQ(newest_archive(os, backup_identity(backups, inner)).has_value(), c.inner) << c.what;
    }
}

TEST(BackupArchives, NoArchiveFolderOrOneThatCannotBeListedHasNone) {
    BackupFolder f;
    f.make("Docs_20240302_1.zip");
    test::TestPlatform os;
    EXPECT_FALSE(newest_archive(os, backup_identity(f.backups, f.dir / "a/Missing")).has_value());
    os.list_fails = [&f](const std::string& folder) { return folder == f.folder; };
    EXPECT_FALSE(newest_archive(os, backup_identity(f.backups, f.source)).has_value());
}

}  // namespace
}  // namespace tovik
