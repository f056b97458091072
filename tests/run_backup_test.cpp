#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/run_backup.h"
#include "tests/support/test_platform.h"
#include "tests/support/zip_reader.h"

namespace tovik {
namespace {

using test::WindowCall;

class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform_.now = [] { return int64_t{1709380800}; };
        platform_.date = [] { return platform::CalendarDate{2024, 3, 2}; };
        test::make_folder(backups);
        for (const char* f : {"Projects/a.txt", "Projects/b.dat", "Projects/sub/c.txt"}) {
            test::make_folder(std::filesystem::path(dir / f).parent_path());
            test::write_file(dir / f, std::string("content of ") + f);
        }
    }
    void run(const std::string& source) {
        window.calls.clear();
        run_backup(source, window);
        ASSERT_FALSE(window.calls.empty());
        EXPECT_EQ(window.calls.back().what, "finished");
    }
    std::string expected_archive() const { return backups + "/Projects/Projects_20240302_65E314C0.zip"; }

    test::TempDir dir;
    test::TestPlatform platform_;
    test::ScopedSettings settings{dir / "config"};
    test::RecordingWindow window;
    std::string backups = dir / "Backups";
    std::string source = dir / "Projects";
};

TEST_F(RunTest, BacksUpTheFolderIntoADateStampedArchive) {
    settings.write("Folder=" + backups + "\n");
    run(source);
    EXPECT_EQ(window.calls, (std::vector<WindowCall>{{"range", "", 3}, {"step-size", "", 1}, {"step", "", 0},
                                                    {"step", "", 0}, {"step", "", 0}, {"finished", "", 0}}));
    EXPECT_EQ(platform_.pauses, 1u);
    ASSERT_TRUE(test::exists(expected_archive()));
    EXPECT_TRUE(test::unzip_accepts(expected_archive()));
    const auto a = test::read_archive(expected_archive());
    ASSERT_EQ(a.entries.size(), 3u);
    EXPECT_EQ(a.entries[0].name, (dir / "Projects/sub/c.txt").substr(1));
}

TEST_F(RunTest, RelativeAndTrailingSlashPathsNameTheFolder) {
    settings.write("Folder=" + backups + "\n");
    run(source + "/sub/../");
    EXPECT_TRUE(test::exists(expected_archive()));
}

TEST_F(RunTest, OutcomesThatEndQuietlyOrWithAMessage) {
    const struct {
        const char* what;
        std::string settings;  // "" = no settings file
        std::string source;
        std::vector<std::string> messages;
        bool archive;
    } cases[] = {
        {"no Folder line", "Password=x\n", source, {}, false},
        {"Folder too large", "Folder=" + std::string(259, 'f') + "\n", source, {}, false},
        {"Folder is default", "Folder=default\n", source, {"Please set the backup folder!"}, false},
        {"Default with a blank is a name", "Folder=default \n", source, {"Can not create folder!"}, false},
        {"password too long", "Folder=" + backups + "\nPassword=" + std::string(128, 'p') + "\n", source,
         {"The password is too long! Use at most 127 characters."}, false},
        {"password of 127", "Folder=" + backups + "\nPassword=" + std::string(127, 'p') + "\n", source, {}, true},
        {"source missing", "Folder=" + backups + "\n", dir / "nothing-here", {}, false},
        {"Folder itself missing", "Folder=" + (dir / "no/such") + "\n", source, {"Can not create folder!"}, false},
        {"nothing passes the filter", "Folder=" + backups + "\nInclude=.none\n", source, {}, false},
        {"oversized Include counts as empty", "Folder=" + backups + "\nInclude=" + std::string(255, 'i') + "\n", source,
         {}, true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(backups);
        test::make_folder(backups);
        settings.write(c.settings);
        run(c.source);
        EXPECT_EQ(window.messages(), c.messages) << c.what;
        EXPECT_EQ(test::exists(expected_archive()), c.archive) << c.what;
    }
}

TEST_F(RunTest, NothingCollectedCreatesNothing) {
    settings.write("Folder=" + backups + "\nExclude=.txt;.dat\n");
    run(source);
    EXPECT_EQ(window.calls, (std::vector<WindowCall>{{"range", "", 0}, {"step-size", "", 1}, {"finished", "", 0}}));
    EXPECT_FALSE(test::exists(backups + "/Projects"));
}

TEST_F(RunTest, AFileBacksUpItsFolderAndNamesTheArchive) {
    settings.write("Folder=" + backups + "\n");
    run(source + "/a.txt");
    const std::string archive = backups + "/a.txt/a.txt_20240302_65E314C0.zip";
    ASSERT_TRUE(test::exists(archive));
    EXPECT_EQ(test::read_archive(archive).entries.size(), 3u);
}

TEST_F(RunTest, AFileWhereTheArchiveFolderShouldBe) {
    settings.write("Folder=" + backups + "\n");
    test::write_file(backups + "/Projects", "in the way");
    run(source);
    EXPECT_EQ(window.messages(), std::vector<std::string>{"Can not create backup file!"});
}

TEST_F(RunTest, FailedAddStopsTheRunAndKeepsTheEntriesBeforeIt) {
    settings.write("Folder=" + backups + "\n");
    platform_.open_fails = [](const std::string& path) { return path.ends_with("a.txt"); };
    platform_.reorder_listing = [](const std::string&, std::vector<platform::FolderEntry>& entries) {
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    };
    run(source);  // sub/c.txt, then a.txt fails
    EXPECT_EQ(window.messages(), std::vector<std::string>{"Couldn't create/open file"});
    EXPECT_EQ(window.steps(), 1);
    EXPECT_EQ(test::read_archive(expected_archive()).entries.size(), 1u);
}

TEST_F(RunTest, AbortDeletesTheArchiveButNotItsFolder) {
    settings.write("Folder=" + backups + "\n");
    window.on_call = [this](const WindowCall& call) {
        if (call.what == "step") window.request_abort();
    };
    run(source);
    EXPECT_EQ(window.steps(), 1);
    EXPECT_FALSE(test::exists(expected_archive()));
    EXPECT_TRUE(test::exists(backups + "/Projects"));
    EXPECT_EQ(platform_.removed, std::vector<std::string>{expected_archive()});
}

TEST_F(RunTest, ProgressRangeIsTheCountModulo65536) {
    settings.write("Folder=" + backups + "\n");
    const std::string many = dir / "Many";
    test::make_folder(many);
    for (int i = 0; i < 65537; ++i) test::write_file(many + "/" + std::to_string(i), "");
    // Abort at once: collection still finishes, the range is set, nothing is added.
    window.request_abort();
    run(many);
    EXPECT_EQ(window.calls.at(0), (WindowCall{"range", "", 1}));
    EXPECT_EQ(window.steps(), 0);
    EXPECT_FALSE(test::exists(backups + "/Many/Many_20240302_65E314C0.zip"));
}

}  // namespace
}  // namespace tovik
