/*
 * Checks which files a backup picks up from a folder tree, and in which order. The fixture builds
 * a real tree in a temporary folder, fixes the order of listings through a hook of the test
 * platform, and compares paths relative to that folder. The filter on extensions is tested
 * separately with bare names, since it needs no files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app/collect_files.h"
#include "tests/support/test_platform.h"

namespace tovik {
namespace {

class CollectTest : public ::testing::Test {
protected:
    std::vector<std::string> collect(const std::string& exclude = "", const std::string& include = "") {
        FileList list;
        collect_files(dir.path(), list, exclude, include);
        // Drops the temporary folder and the slash after it, so expectations can be written as
        // "s1/c.txt".
        for (auto& p : list) p = p.substr(dir.path().size() + 1);
        return list;
    }
    void sort_listing(bool reverse) {
        // The file system may list entries in any order, so a fixed one is imposed. The flag is
        // captured by value because the hook is called after this function has returned.
        platform_.reorder_listing = [reverse](const std::string&, std::vector<platform::FolderEntry>& entries) {
            std::sort(entries.begin(), entries.end(), [reverse](const auto& a, const auto& b) {
                return reverse ? a.name > b.name : a.name < b.name;
            });
        };
    }
    test::TempDir dir;
    test::TestPlatform platform_;
};

// In every folder the subfolders are finished before its own files: s1/deep comes before s1/c.txt,
// and both before a.txt. Reversing the listing swaps siblings but keeps that rule.
TEST_F(CollectTest, SubfoldersFirstDepthFirstInListingOrder) {
    for (const char* f : {"a.txt", "b.txt", "s1/c.txt", "s1/deep/d.txt", "s2/e.txt"}) {
        test::make_folder(std::filesystem::path(dir / f).parent_path());
        test::write_file(dir / f, "x");
    }
    sort_listing(false);
    EXPECT_EQ(collect(), (std::vector<std::string>{"s1/deep/d.txt", "s1/c.txt", "s2/e.txt", "a.txt", "b.txt"}));
    sort_listing(true);
    EXPECT_EQ(collect(), (std::vector<std::string>{"s2/e.txt", "s1/deep/d.txt", "s1/c.txt", "b.txt", "a.txt"}));
}

// The extension, from the last dot on, is looked up as a case-sensitive substring of the filter.
// So ".t" and a bare "." match ".txt", while ".txt" is not found in "txt" for want of the dot. A
// name without a dot matches nothing: an include filter drops it and an exclude filter keeps it.
TEST(Filter, ExtensionSubstringRule) {
    const struct {
        const char* name;
        const char* exclude;
        const char* include;
        bool taken;
    } cases[] = {
        {"notes.txt", "", ".txt", true},     {"a.tx", "", ".txt", true},          {"b.t", "", ".txt", true},
        {"c", "", ".txt", false},            {"D.TXT", "", ".txt", false},        {"notes.txt", "", "txt", false},
        {"setup.exe", ".exe;.dll", "", false}, {"lib.dll", ".exe;.dll", "", false}, {"readme", ".exe;.dll", "", true},
        {"x.e", ".exe;.dll", "", false},     {"y.ex", ".exe;.dll", "", false},    {"Z.EXE", ".exe;.dll", "", true},
        {"setup.exe", "exe", "", true},      {"any.thing", "", "", true},         {"archive.tar.gz", ".gz", "", false},
        {".profile", ".profile", "", false}, {".profile", "", ".pro", false},     {"end.", ".x", "", false},
        {"end.", "", ".txt", true},          {"a.c", ".cpp", "", false},          {"a.pp", ".cpp", "", true},
        {"a.cpp", ".c", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(passes_filter(c.name, c.exclude, c.include), c.taken) << c.name << " / " << c.exclude << " / " << c.include;
    }
}

TEST_F(CollectTest, DotFoldersAreNotEnteredButDotFilesAreTaken) {
    test::make_folder(dir / ".git");
    test::write_file(dir / ".git/config", "x");
    // Its name fits the include filter used below, which shows that folders are not mistaken for
    // files.
    test::make_folder(dir / "folder.txt");
    test::write_file(dir / ".gitignore", "x");
    test::write_file(dir / "f", "x");
    sort_listing(false);
    EXPECT_EQ(collect(), (std::vector<std::string>{".gitignore", "f"}));
    EXPECT_EQ(collect("", ".txt"), std::vector<std::string>{});  // a folder is never taken
}

TEST_F(CollectTest, LinkCyclesEndAndSpecialFilesArePassedOver) {
    test::make_folder(dir / "a/b");
    test::write_file(dir / "a/b/f.txt", "x");
    // Points back to the root, so following it blindly would go round through a/b/up without end.
    ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "a/b/up").c_str()), 0);
    // A second way to a folder that is no cycle: f.txt is expected under both paths, so having
    // seen a folder before is not reason enough to skip it.
    ASSERT_EQ(::symlink((dir / "a/b").c_str(), (dir / "link-to-b").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "a/b/f.txt").c_str(), (dir / "file-link").c_str()), 0);
    // Opening a pipe that nobody writes to can block, so a backup must not take it for a file.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    sort_listing(false);
    EXPECT_EQ(collect(), (std::vector<std::string>{"a/b/f.txt", "link-to-b/f.txt", "file-link"}));
}

}  // namespace
}  // namespace tovik
