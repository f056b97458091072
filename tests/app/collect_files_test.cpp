#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/collect_files.h"
#include "tests/support/test_platform.h"

namespace tovik {
namespace {

class CollectTest : public ::testing::Test {
protected:
    std::vector<std::string> collect(const std::string& exclude = "", const std::string& include = "") {
        rules.exclude = exclude;
        rules.include = include;
        collection = {};
        collect_files(platform::current(), dir.path(), rules, collection);
        return relative(collection.files);
    }
    std::vector<std::string> relative(std::vector<std::string> paths) const {
        for (auto& p : paths) p = p.substr(dir.path().size() + 1);
        return paths;
    }
    void sort_listing(bool reverse) {
        platform_.reorder_listing = [reverse](const std::string&, std::vector<platform::FolderEntry>& entries) {
            std::sort(entries.begin(), entries.end(),
                      [reverse](const auto& a, const auto& b) { return reverse ? a.name > b.name : a.name < b.name; });
        };
    }
    test::TempDir dir;
    test::TestPlatform platform_;
    CollectRules rules;
    Collection collection;
};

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

TEST(Filter, ExtensionSubstringRule) {
    const struct {
        const char* name;
        const char* exclude;
        const char* include;
        bool taken;
    } cases[] = {
        {"notes.txt", "", ".txt", true},
        {"a.tx", "", ".txt", true},
        {"b.t", "", ".txt", true},
        {"c", "", ".txt", false},
        {"D.TXT", "", ".txt", false},
        {"notes.txt", "", "txt", false},
        {"setup.exe", ".exe;.dll", "", false},
        {"lib.dll", ".exe;.dll", "", false},
        {"readme", ".exe;.dll", "", true},
        {"x.e", ".exe;.dll", "", false},
        {"y.ex", ".exe;.dll", "", false},
        {"Z.EXE", ".exe;.dll", "", true},
        {"setup.exe", "exe", "", true},
        {"any.thing", "", "", true},
        {"archive.tar.gz", ".gz", "", false},
        {".profile", ".profile", "", false},
        {".profile", "", ".pro", false},
        {"end.", ".x", "", false},
        {"end.", "", ".txt", true},
        {"a.c", ".cpp", "", false},
        {"a.pp", ".cpp", "", true},
        {"a.cpp", ".c", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(passes_filter(c.name, c.exclude, c.include), c.taken)
            << c.name << " / " << c.exclude << " / " << c.include;
    }
}

TEST_F(CollectTest, DotFoldersAreNotEnteredButDotFilesAreTaken) {
    test::make_folder(dir / ".git");
    test::write_file(dir / ".git/config", "x");
    test::make_folder(dir / "folder.txt");
    test::write_file(dir / ".gitignore", "x");
    test::write_file(dir / "f", "x");
    sort_listing(false);
    EXPECT_EQ(collect(), (std::vector<std::string>{".gitignore", "f"}));
    EXPECT_EQ(collect("", ".txt"), std::vector<std::string>{});  // a folder is never taken
}

// Passed over by default, but counted and the first few named, so that the
// run can say so; entered when the rules ask for it. Files whose names begin
// with a full stop are taken either way.
TEST_F(CollectTest, DotFoldersArePassedOverAndRecordedOrEnteredWhenAskedFor) {
    const struct {
        const char* what;
        std::vector<std::string> files;
        bool dot_folders;
        std::vector<std::string> excluded;
        std::vector<std::string> collected;  // sorted
        uint64_t passed;
        std::vector<std::string> named;  // in the walk's order
    } cases[] = {
        {"none", {"a", ".profile"}, false, {}, {".profile", "a"}, 0, {}},
        {"one at the top", {".ssh/id", ".profile", "a"}, false, {}, {".profile", "a"}, 1, {".ssh"}},
        {"the top's first, then below, in listing order",
         {".b/x", ".a/x", "p/.git/x", "p/q.txt", "z/.c/x"},
         false,
         {},
         {"p/q.txt"},
         4,
         {".a", ".b", "p/.git"}},
        {"inside a passed-over folder nothing more is seen",
         {".local/share/.x/f", "a"},
         false,
         {},
         {"a"},
         1,
         {".local"}},
        {"entered when asked for",
         {".ssh/id", ".local/share/f", "p/.git/config", ".profile"},
         true,
         {},
         {".local/share/f", ".profile", ".ssh/id", "p/.git/config"},
         0,
         {}},
        {"a name excluded is the user's choice, not counted",
         {".venv/x", ".git/x", "a"},
         false,
         {".venv"},
         {"a"},
         1,
         {".git"}},
        {"excluded also when dot folders are entered", {".venv/x", ".git/x"}, true, {".venv"}, {".git/x"}, 0, {}},
    };
    sort_listing(false);
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir.path());
        test::make_folder(dir.path());
        for (const std::string& path : c.files) {
            test::make_folder(std::filesystem::path(dir / path).parent_path());
            test::write_file(dir / path, "x");
        }
        rules.dot_folders = c.dot_folders;
        rules.excluded_folders = c.excluded;
        auto files = collect();
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.collected) << c.what;
        EXPECT_EQ(collection.dot_folders_passed, c.passed) << c.what;
        EXPECT_EQ(collection.first_dot_folders, c.named) << c.what;
    }
}

TEST_F(CollectTest, AFolderBackedUpWhoseNameBeginsWithAFullStopIsEntered) {
    test::make_folder(dir / ".thunderbird/.cache");
    test::write_file(dir / ".thunderbird/prefs.js", "x");
    test::write_file(dir / ".thunderbird/.cache/c", "x");
    collect_files(platform::current(), dir / ".thunderbird", rules, collection);
    EXPECT_EQ(relative(collection.files), std::vector<std::string>{".thunderbird/prefs.js"});
    EXPECT_EQ(collection.first_dot_folders, std::vector<std::string>{".cache"});
}

TEST_F(CollectTest, LinkCyclesEndAndSpecialFilesArePassedOver) {
    test::make_folder(dir / "a/b");
    test::write_file(dir / "a/b/f.txt", "x");
    ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "a/b/up").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "a/b").c_str(), (dir / "link-to-b").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "a/b/f.txt").c_str(), (dir / "file-link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    sort_listing(false);
    // b is entered once, under the first path that reaches it.
    EXPECT_EQ(collect(), (std::vector<std::string>{"a/b/f.txt", "file-link"}));
}

TEST_F(CollectTest, LinksWhoseTargetCannotBeReachedAreReported) {
    // A link to a disk that is not mounted, and one whose target can never be
    // resolved; a link into a folder the user may not read is tested end to
    // end as an unprivileged user.
    ASSERT_EQ(::symlink((dir / "unmounted/disk").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
    test::write_file(dir / "kept.txt", "x");
    sort_listing(false);
    EXPECT_EQ(collect(), std::vector<std::string>{"kept.txt"});
    ASSERT_EQ(collection.unreachable_links.size(), 2u);
    EXPECT_EQ(collection.unreachable_links[0].path, dir / "dangling");
    EXPECT_EQ(collection.unreachable_links[0].reason, "the link's target does not exist");
    EXPECT_EQ(collection.unreachable_links[1].path, dir / "loop");
    EXPECT_TRUE(collection.unreachable_links[1].reason.starts_with("the link's target could not be reached: "))
        << collection.unreachable_links[1].reason;
}

TEST_F(CollectTest, TheArchiveFolderIsNeverTakenIn) {
    // Folder is the source's parent: the archives go into the source itself,
    // and only they are passed over; below the source their folder is not
    // entered at all.
    const struct {
        const char* what;
        std::string archive_folder;
        std::vector<std::string> expected;
    } cases[] = {
        {"the source itself",
         dir.path(),
         {"Docs/Docs_20240302_65E314C0.zip", "Docs/notes.txt", "Docs_20240302_65e314c0.zip",
          "Docs_2024032_65E314C0.zip", "Other_20240302_65E314C0.zip", "notes.txt"}},
        {"a folder below",
         dir / "Docs",
         {"Docs_20240302_65E314C0.zip", "Docs_20240302_65E314C1.zip.partial", "Docs_20240302_65e314c0.zip",
          "Docs_2024032_65E314C0.zip", "Other_20240302_65E314C0.zip", "notes.txt"}},
    };
    for (const char* name : {"notes.txt", "Docs_20240302_65E314C0.zip", "Docs_20240302_65E314C1.zip.partial",
                             "Docs_20240302_65e314c0.zip", "Docs_2024032_65E314C0.zip", "Other_20240302_65E314C0.zip",
                             "Docs/notes.txt", "Docs/Docs_20240302_65E314C0.zip"}) {
        if (std::string(name).starts_with("Docs/")) test::make_folder(dir / "Docs");
        test::write_file(dir / name, "x");
    }
    sort_listing(false);
    for (const auto& c : cases) {
        rules.archive_folder = platform_.folder_id(c.archive_folder);
        rules.archive_base = "Docs";
        EXPECT_EQ(collect(), c.expected) << c.what;
    }
}

TEST_F(CollectTest, LinksThatFanOutEnterEachFolderOnce) {
    // Each level links twice to the next: followed naively, level n is
    // walked 2^n times.
    constexpr int kLevels = 24;
    const auto level_folder = [this](int level) { return dir.path() + "/l" + std::to_string(level); };
    for (int level = 0; level < kLevels; ++level) {
        const std::string folder = level_folder(level);
        test::make_folder(folder);
        test::write_file(folder + "/f.txt", "x");
        if (level + 1 == kLevels) break;
        const std::string next = level_folder(level + 1);
        ASSERT_EQ(::symlink(next.c_str(), (folder + "/x").c_str()), 0);
        ASSERT_EQ(::symlink(next.c_str(), (folder + "/y").c_str()), 0);
    }
    const auto files = collect();
    EXPECT_EQ(files.size(), std::size_t{kLevels});
    std::set<std::string> unique_targets;
    for (const auto& f : files) unique_targets.insert(std::filesystem::canonical(dir / f).string());
    EXPECT_EQ(unique_targets.size(), std::size_t{kLevels});
}

TEST_F(CollectTest, TheSkippedFolderIsNeverEnteredButTheRootAlwaysIs) {
    for (const char* f : {"a.txt", "Backups/Projects/old.zip", "Backups/b.txt", "sub/c.txt"}) {
        test::make_folder(std::filesystem::path(dir / f).parent_path());
        test::write_file(dir / f, "x");
    }
    ASSERT_EQ(::symlink((dir / "Backups").c_str(), (dir / "sub/to-backups").c_str()), 0);
    sort_listing(false);
    rules.skip = platform_.folder_id(dir / "Backups");
    EXPECT_EQ(collect(), (std::vector<std::string>{"sub/c.txt", "a.txt"}));

    // Backing up the backup folder itself is asked for, and done.
    collection = {};
    collect_files(platform::current(), dir / "Backups", rules, collection);
    EXPECT_EQ(relative(collection.files), (std::vector<std::string>{"Backups/Projects/old.zip", "Backups/b.txt"}));
}

TEST_F(CollectTest, FoldersThatCannotBeListedAreRecordedAndTheWalkGoesOn) {
    for (const char* f : {"a.txt", "locked/x.txt", "open/y.txt"}) {
        test::make_folder(std::filesystem::path(dir / f).parent_path());
        test::write_file(dir / f, "x");
    }
    sort_listing(false);
    platform_.list_fails = [this](const std::string& folder) { return folder == dir / "locked"; };
    EXPECT_EQ(collect(), (std::vector<std::string>{"open/y.txt", "a.txt"}));
    EXPECT_EQ(relative(collection.unlisted_folders), std::vector<std::string>{"locked"});
}

TEST_F(CollectTest, StopEndsTheWalkBeforeTheNextFolder) {
    for (const char* f : {"a.txt", "s1/b.txt", "s2/c.txt"}) {
        test::make_folder(std::filesystem::path(dir / f).parent_path());
        test::write_file(dir / f, "x");
    }
    sort_listing(false);
    int asked = 0;
    rules.stop = [&] { return ++asked > 2; };  // the root and s1 are walked, s2 is not
    EXPECT_EQ(collect(), std::vector<std::string>{"s1/b.txt"});
    EXPECT_EQ(asked, 3);
}

TEST(FolderNames, SeparatedBySemicolonsTrimmedEmptiesDropped) {
    EXPECT_EQ(folder_names(" node_modules ;target;;\t.venv\t; "),
              (std::vector<std::string>{"node_modules", "target", ".venv"}));
    EXPECT_EQ(folder_names(""), std::vector<std::string>{});
    EXPECT_EQ(folder_names("two words"), std::vector<std::string>{"two words"});
}

// Folders left out by name or marked as caches are the user's choice: they
// are not entered, and not reported as left out, nor what they hold (their
// bytes, their dot folders). Only a tag that a folder lists is opened: the
// folders without one cost no failed open each.
TEST_F(CollectTest, FoldersLeftOutByNameOrAsCaches) {
    const std::string tag = std::string(kCacheDirSignature) + "\n# This file marks a cache folder.\n";
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // path, content
        std::vector<std::string> excluded;
        std::vector<std::string> collected;  // sorted
    } cases[] = {
        {"a name at several depths",
         {{"node_modules/a.js", "x"},
          {"src/node_modules/b.js", "x"},
          {"src/x/y/node_modules/c.js", "x"},
          {"src/main.js", "x"}},
         {"node_modules"},
         {"src/main.js"}},
        {"whole names only",
         {{"node_modules.bak/a.js", "x"}, {"my_node_modules/b.js", "x"}, {"node_module/c.js", "x"}},
         {"node_modules"},
         {"my_node_modules/b.js", "node_module/c.js", "node_modules.bak/a.js"}},
        {"case counts on this system",
         {{"Node_Modules/a.js", "x"}, {"TARGET/b.class", "x"}, {"target/c.class", "x"}},
         {"node_modules", "target"},
         {"Node_Modules/a.js", "TARGET/b.class"}},
        {"a file of that name is still a file", {{"target", "x"}, {"sub/target/t.o", "x"}}, {"target"}, {"target"}},
        {"several names", {{"target/a", "x"}, {"build/b", "x"}, {"keep/c", "x"}}, {"target", "build"}, {"keep/c"}},
        {"no names", {{"target/a", "x"}}, {}, {"target/a"}},
        {"a cache folder",
         {{"cache/CACHEDIR.TAG", tag}, {"cache/blob", "x"}, {"cache/sub/deep", "x"}, {"a", "x"}},
         {},
         {"a"}},
        {"a cache holding a dot folder", {{"cache/CACHEDIR.TAG", tag}, {"cache/.git/x", "x"}}, {}, {}},
        {"a cache deeper down",
         {{"p/q/.hidden", "x"}, {"p/q/cache/CACHEDIR.TAG", tag}, {"p/q/cache/blob", "x"}},
         {},
         {"p/q/.hidden"}},
        {"the signature alone is enough",
         {{"cache/CACHEDIR.TAG", std::string(kCacheDirSignature)}, {"cache/blob", "x"}},
         {},
         {}},
        {"a wrong signature marks nothing",
         {{"cache/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc56\n"}, {"cache/blob", "x"}},
         {},
         {"cache/CACHEDIR.TAG", "cache/blob"}},
        {"a signature cut short marks nothing",
         {{"cache/CACHEDIR.TAG", std::string(kCacheDirSignature.substr(0, 20))}, {"cache/blob", "x"}},
         {},
         {"cache/CACHEDIR.TAG", "cache/blob"}},
        {"a tag in another case is a different name here",
         {{"cache/cachedir.tag", tag}, {"cache/blob", "x"}},
         {},
         {"cache/blob", "cache/cachedir.tag"}},
        {"a tag in the folder backed up marks nothing: that folder was asked for",
         {{"CACHEDIR.TAG", tag}, {"blob", "x"}},
         {},
         {"CACHEDIR.TAG", "blob"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir.path());
        test::make_folder(dir.path());
        for (const auto& [path, content] : c.files) {
            test::make_folder(std::filesystem::path(dir / path).parent_path());
            test::write_file(dir / path, content);
        }
        rules.excluded_folders = c.excluded;
        std::vector<std::string> opened;
        platform_.open_fails = [&](const std::string& path) {
            opened.push_back(path.substr(dir.path().size() + 1));
            return false;
        };
        auto files = collect();
        platform_.open_fails = {};
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.collected) << c.what;
        EXPECT_EQ(collection.unlisted_folders, std::vector<std::string>{}) << c.what;
        EXPECT_EQ(collection.dot_folders_passed, 0u) << c.what;
        uint64_t bytes = 0;
        std::vector<std::string> tags;
        for (const auto& [path, content] : c.files) {
            if (std::find(files.begin(), files.end(), path) != files.end()) bytes += content.size();
            if (path.ends_with("/CACHEDIR.TAG")) tags.push_back(path);
        }
        EXPECT_EQ(collection.bytes, bytes) << c.what;
        std::sort(opened.begin(), opened.end());
        EXPECT_EQ(opened, tags) << c.what;
    }
}

TEST_F(CollectTest, TheFolderBackedUpIsEnteredWhateverItsName) {
    test::make_folder(dir / "node_modules");
    test::write_file(dir / "node_modules/a.js", "x");
    rules.excluded_folders = {"node_modules"};
    collect_files(platform::current(), dir / "node_modules", rules, collection);
    EXPECT_EQ(relative(collection.files), std::vector<std::string>{"node_modules/a.js"});
}

}  // namespace
}  // namespace tovik
