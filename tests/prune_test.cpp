#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app/prune.h"
#include "tests/support/test_platform.h"

namespace tovik {
namespace {

TEST(Prune, KeepsTheNewestByTheTimeInTheNameAndTouchesNothingElse) {
    const struct {
        const char* what;
        std::vector<std::string> files;  // in the archive folder; "link:" makes a link to an archive elsewhere
        unsigned keep;
        std::string made_now;  // the archive the run has just made
        std::vector<std::string> left;
    } cases[] = {
        {"fewer than N", {"Docs_20240302_10.zip", "Docs_20240303_20.zip"}, 3, "Docs_20240303_20.zip",
         {"Docs_20240302_10.zip", "Docs_20240303_20.zip"}},
        {"exactly N", {"Docs_20240302_10.zip", "Docs_20240303_20.zip"}, 2, "Docs_20240303_20.zip",
         {"Docs_20240302_10.zip", "Docs_20240303_20.zip"}},
        // The hexadecimal time orders them, not the text: 9 < A < 10.
        {"oldest beyond N go", {"Docs_20240301_9.zip", "Docs_20240302_A.zip", "Docs_20240303_10.zip"}, 2,
         "Docs_20240303_10.zip", {"Docs_20240302_A.zip", "Docs_20240303_10.zip"}},
        {"keep one", {"Docs_20240301_1.zip", "Docs_20240302_2.zip", "Docs_20240303_3.zip"}, 1, "Docs_20240303_3.zip",
         {"Docs_20240303_3.zip"}},
        // Runs in one second take the next seconds' names; one that finds the
        // second's own name free again (pruned) is still the newest.
        {"made now under an older name", {"Docs_20240301_A.zip", "Docs_20240301_B.zip", "Docs_20240301_C.zip"}, 2,
         "Docs_20240301_A.zip", {"Docs_20240301_A.zip", "Docs_20240301_C.zip"}},
        {"made after the clock was set back", {"Docs_20240301_5.zip", "Docs_20250101_100.zip", "Docs_20250102_200.zip"},
         1, "Docs_20240301_5.zip", {"Docs_20240301_5.zip"}},
        {"other files and other backups stay",
         {"Docs_20240301_1.zip", "Docs_20240302_2.zip", "notes.txt", "Other_20240301_1.zip", "Docs_20240301_1.zip.bak",
          "Docs_20240301_0.zip.partial", "Docs_2024030_1.zip", "docs_20240301_1.zip"},
         1, "Docs_20240302_2.zip",
         {"Docs_20240301_0.zip.partial", "Docs_20240301_1.zip.bak", "Docs_20240302_2.zip", "Docs_2024030_1.zip",
          "Other_20240301_1.zip", "docs_20240301_1.zip", "notes.txt"}},
        {"links are neither followed nor counted",
         {"link:Docs_20240301_1.zip", "Docs_20240302_2.zip", "Docs_20240303_3.zip"}, 1, "Docs_20240303_3.zip",
         {"Docs_20240301_1.zip", "Docs_20240303_3.zip"}},
        {"a folder of an archive's name stays", {"dir:Docs_20240301_1.zip", "Docs_20240302_2.zip"}, 1,
         "Docs_20240302_2.zip", {"Docs_20240302_2.zip"}},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        test::TestPlatform os;
        const std::string folder = dir / "Docs";
        const std::string elsewhere = dir / "elsewhere";
        test::make_folder(folder);
        test::make_folder(elsewhere);
        for (const std::string& file : c.files) {
            if (file.starts_with("link:")) {
                test::write_file(elsewhere + "/" + file.substr(5), "elsewhere");
                ASSERT_EQ(::symlink((elsewhere + "/" + file.substr(5)).c_str(), (folder + "/" + file.substr(5)).c_str()), 0);
            } else if (file.starts_with("dir:")) {
                test::make_folder(folder + "/" + file.substr(4));
                test::write_file(folder + "/" + file.substr(4) + "/inside", "x");
            } else {
                test::write_file(folder + "/" + file, "x");
            }
        }
        // File times say the opposite of the names (each case lists its files
        // oldest name first; the first gets the newest file time), whatever
        // order the folder lists them in: a prune by file time fails.
        int64_t age = 0;
        for (const std::string& file : c.files) {
            ++age;
            if (file.starts_with("link:")) continue;
            const std::string name = file.starts_with("dir:") ? file.substr(4) : file;
            std::filesystem::last_write_time(folder + "/" + name, std::filesystem::file_time_type::clock::now() -
                                                                      std::chrono::hours(age));
        }
        const PruneResult result = prune_archives(os, folder, "Docs", c.keep, c.made_now);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_directory()) left.push_back(entry.path().filename().string());
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left) << c.what;
        EXPECT_TRUE(result.not_removed.empty()) << c.what;
        const auto links = std::count_if(c.files.begin(), c.files.end(), [](const std::string& f) { return f.starts_with("link:"); });
        EXPECT_EQ(test::list_tree(elsewhere).size(), static_cast<std::size_t>(links)) << c.what;
    }
}

TEST(Prune, ADeleteThatFailsIsReportedAndTheRestGoOn) {
    test::TempDir dir;
    test::TestPlatform os;
    for (const char* name : {"Docs_20240301_1.zip", "Docs_20240302_2.zip", "Docs_20240303_3.zip"}) {
        test::write_file(dir / name, "x");
    }
    os.remove_fails = [](const std::string& path) { return path.ends_with("_2.zip"); };
    const PruneResult result = prune_archives(os, dir.path(), "Docs", 1, "Docs_20240303_3.zip");
    EXPECT_EQ(result.removed, 1u);
    EXPECT_EQ(result.not_removed, std::vector<std::string>{dir / "Docs_20240302_2.zip"});
    EXPECT_EQ(test::list_tree(dir.path()), (std::vector<std::string>{"Docs_20240302_2.zip", "Docs_20240303_3.zip"}));
}

}  // namespace
}  // namespace tovik
