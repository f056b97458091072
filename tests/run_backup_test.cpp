/*
 * Runs run_backup from start to finish on a small folder of real files and checks what a user
 * would notice: the calls made to the window, the outcome, and the archive left on disk. The
 * fixture builds the source tree and stops the clock, so the archive's name is known beforehand. A
 * test writes the settings, sets hooks on the test platform or the window to bring about failures,
 * changes on disk or an abort, and only then calls the fixture's run. That call empties the
 * window's record first, so later checks see one run's calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "app/run_backup.h"
#include "tests/support/test_platform.h"
#include "tests/support/zip_reader.h"

namespace tovik {
namespace {

using test::WindowCall;

// Keeps the source and the backup folder side by side in one temporary folder, so an archive never
// lands inside the tree being backed up. The hooks belong to the fixture's own platform and window
// objects, which gtest makes anew for each test, so a failure set in one test does not reach the
// next.
class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The time and the date are separate hooks, and both end up in the archive's name. With
        // the clock standing still, a name with a later second can only come from the run counting
        // on by itself.
        platform_.now = [] { return int64_t{1709380800}; };
        platform_.date = [] { return platform::CalendarDate{2024, 3, 2}; };
        test::make_folder(backups);
        for (const char* f : {"Projects/a.txt", "Projects/b.dat", "Projects/sub/c.txt"}) {
            test::make_folder(std::filesystem::path(dir / f).parent_path());
            test::write_file(dir / f, std::string("content of ") + f);
        }
    }
    // Holds for every outcome, aborted and failed ones too: the window's last call is "finished".
    // The checks are EXPECT and not ASSERT because gtest's ASSERT returns without a value, which a
    // function returning an outcome cannot do; hence the second test for an empty list before
    // back().
    RunOutcome run(const std::string& source) {
        window.calls.clear();
        const RunOutcome outcome = run_backup(source, window);
        EXPECT_FALSE(window.calls.empty());
        if (!window.calls.empty()) {
            EXPECT_EQ(window.calls.back().what, "finished");
        }
        return outcome;
    }
    // Gives each folder's entries in name order, since a file system promises none. Tests that
    // depend on which file comes first, or on the order of lines in a report, call this before the
    // run.
    void sort_listing() {
        platform_.reorder_listing = [](const std::string&, std::vector<platform::FolderEntry>& entries) {
            std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        };
    }
    // The date hook gives 20240302, and the time hook's 1709380800 seconds are 65E314C0 in
    // upper-case hexadecimal. The folder and the start of the file name both repeat the source's
    // last path component, Projects.
    std::string expected_archive() const { return backups + "/Projects/Projects_20240302_65E314C0.zip"; }

    // Must stay the first member: settings, backups and source are built from it, and C++
    // initialises members in the order of their declaration.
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
    // The range is the number of files collected, and one step follows for each of them. The whole
    // list is compared, so an extra message or a step out of place fails as well.
    EXPECT_EQ(window.calls, (std::vector<WindowCall>{{"range", "", 3}, {"step-size", "", 1}, {"step", "", 0},
                                                    {"step", "", 0}, {"step", "", 0}, {"finished", "", 0}}));
    EXPECT_EQ(platform_.pauses, 1u);
    ASSERT_TRUE(test::exists(expected_archive()));
    EXPECT_TRUE(test::unzip_accepts(expected_archive()));
    const auto a = test::read_archive(expected_archive());
    ASSERT_EQ(a.entries.size(), 3u);
    // The file in the subfolder comes before those beside it, although the listing is not sorted
    // here. Stored names lack the leading '/', which substr(1) takes off.
    EXPECT_EQ(a.entries[0].name, (dir / "Projects/sub/c.txt").substr(1));
}

TEST_F(RunTest, RelativeAndTrailingSlashPathsNameTheFolder) {
    settings.write("Folder=" + backups + "\n");
    // The path must be resolved before its last component is used: taken as it stands, it ends in
    // ".." and a slash and would give no usable name. It resolves to Projects, so the usual
    // archive name is expected.
    run(source + "/sub/../");
    EXPECT_TRUE(test::exists(expected_archive()));
}

// Each row gives a settings file and a source, and the messages and archive expected from them.
// Limits are tried from both sides where it matters: a password of 127 characters makes an
// archive, one of 128 gives a message. An Include of 255 characters is dropped without a word, so
// every file passes and an archive is made. A missing source and a filter that lets nothing
// through both end with no message and no archive.
TEST_F(RunTest, OutcomesThatEndQuietlyOrWithAMessage) {
    const struct {
        const char* what;
        std::string settings;  // "" = no settings file
        std::string source;
        std::vector<std::string> messages;
        bool archive;
    } cases[] = {
        // Without a Folder the archive would land at the root of the file system.
        {"no settings file", "", source, {"Please set the backup folder!"}, false},
        {"no Folder line", "Password=x\n", source, {"Please set the backup folder!"}, false},
        {"empty Folder", "Folder=\n", source, {"Please set the backup folder!"}, false},
        {"Folder too large", "Folder=" + std::string(259, 'f') + "\n", source, {"The path is too long!"}, false},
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
        // Each row starts clean. An archive left by the row before would make the exists check
        // pass for a run that wrote nothing, and old settings would hide the row that has no
        // settings file.
        std::filesystem::remove_all(backups);
        std::filesystem::remove_all(dir / "config");
        test::make_folder(backups);
        if (!c.settings.empty()) settings.write(c.settings);
        run(c.source);
        EXPECT_EQ(window.messages(), c.messages) << c.what;
        EXPECT_EQ(test::exists(expected_archive()), c.archive) << c.what;
    }
}

TEST_F(RunTest, ASettingsFileOthersCanReadIsWarnedOfOnceAtTheEnd) {
    settings.write("Folder=" + backups + "\nPassword=secret\n");
    ::chmod(settings.file().c_str(), 0644);
    // The warning does not count as a failure: the outcome stays complete and the archive is kept.
    EXPECT_EQ(run(source), RunOutcome::complete);
    ASSERT_EQ(window.messages().size(), 1u);
    EXPECT_TRUE(window.messages()[0].starts_with("The settings file " + settings.file() + " holds a password"));
    // The next line subtracts 2 from an unsigned size, so a shorter list has to stop the test
    // here. The last call is "finished", and the one before it must be the warning.
    ASSERT_GE(window.calls.size(), 2u);
    EXPECT_EQ(window.calls[window.calls.size() - 2].what, "message") << "after every step";
    EXPECT_TRUE(test::exists(expected_archive()));
}

TEST_F(RunTest, ExcludeFoldersLeavesThoseFoldersOutWithoutAReport) {
    test::make_folder(dir / "Projects/SUB2");
    test::write_file(dir / "Projects/SUB2/d.txt", "kept: case counts here");
    // The blanks around '=' and after ';' must not become part of a name. SUB2 would be lost only
    // if "sub" were matched as a part of a name and without regard to case.
    settings.write("Folder=" + backups + "\nExcludeFolders = node_modules; sub\n");
    EXPECT_EQ(run(source), RunOutcome::complete);
    EXPECT_EQ(window.messages(), std::vector<std::string>{});
    const auto a = test::read_archive(expected_archive());
    std::vector<std::string> names;
    // Stored names lack the leading '/', so past the source's length comes the name inside it.
    for (const auto& e : a.entries) names.push_back(e.name.substr(source.size()));
    std::sort(names.begin(), names.end());
    // Upper-case letters sort before lower-case ones by byte value, so SUB2 comes first.
    EXPECT_EQ(names, (std::vector<std::string>{"SUB2/d.txt", "a.txt", "b.dat"}));
}

TEST_F(RunTest, WithoutAFolderTheWindowAsksAndTheBackupGoesOnAfterSave) {
    const struct {
        const char* what;
        std::function<SettingsAnswer()> answer;
        std::vector<std::string> messages;
        RunOutcome outcome;
    } cases[] = {
        {"saved", [&] {
             // Plays the user's part: the settings change while the question is open, so the run
             // has to read them again after the answer to find the folder.
             settings.write("Folder=" + backups + "\n");
             return SettingsAnswer::saved;
         }, {}, RunOutcome::complete},
        // Saved, yet still without a folder (the file changed meanwhile): the run says so.
        {"saved without a folder", [&] { return SettingsAnswer::saved; }, {"Please set the backup folder!"},
         RunOutcome::failed},
        {"cancelled", [&] { return SettingsAnswer::cancelled; }, {}, RunOutcome::failed},
        {"no window", [&] { return SettingsAnswer::unavailable; }, {"Please set the backup folder!"},
         RunOutcome::failed},
    };
    for (const auto& c : cases) {
        // The row that saves leaves an archive and a usable Folder behind; both are reset so that
        // the next row has to ask again.
        std::filesystem::remove_all(backups);
        test::make_folder(backups);
        settings.write("Folder=default\n");
        window.on_ask = c.answer;
        EXPECT_EQ(run(source), c.outcome) << c.what;
        ASSERT_FALSE(window.calls.empty());
        // The question comes before anything else, even the range, so no files are collected for a
        // run that has nowhere to write. Cancelling brings no further message, while a window that
        // cannot ask leads to the plain message instead.
        EXPECT_EQ(window.calls.front(), (WindowCall{"ask", "Please set the backup folder!", 0})) << c.what;
        EXPECT_EQ(window.messages(), c.messages) << c.what;
        EXPECT_EQ(test::exists(expected_archive()), c.outcome == RunOutcome::complete) << c.what;
    }
}

TEST_F(RunTest, NothingCollectedCreatesNothing) {
    settings.write("Folder=" + backups + "\nExclude=.txt;.dat\n");
    run(source);
    // The two filters cover all three files, so the range is 0 and no step follows. The archive's
    // folder is not created either, which shows that collecting comes before any writing.
    EXPECT_EQ(window.calls, (std::vector<WindowCall>{{"range", "", 0}, {"step-size", "", 1}, {"finished", "", 0}}));
    EXPECT_FALSE(test::exists(backups + "/Projects"));
}

// A file given as the source stands for the folder it is in: all three files are stored, the
// subfolder's included. Only the archive and its folder take the file's own name, with its
// extension.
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

TEST_F(RunTest, FilesThatCannotBeReadAreLeftOutAndReportedOnce) {
    settings.write("Folder=" + backups + "\n");
    sort_listing();
    test::make_folder(source + "/locked");
    // Three failures at different stages: a folder that cannot be listed while collecting, a file
    // that cannot be opened, and one that breaks off after its first read. All land in one message
    // at the end, in the order met.
    platform_.list_fails = [this](const std::string& folder) { return folder == source + "/locked"; };
    platform_.open_fails = [](const std::string& path) { return path.ends_with("a.txt"); };
    // b.dat fails in mid-file: its partial entry is rolled back.
    platform_.read_fails = [](const std::string& path, uint64_t position) {
        return path.ends_with("/b.dat") && position > 0;
    };
    EXPECT_EQ(run(source), RunOutcome::incomplete);  // sub/c.txt, a.txt, b.dat
    EXPECT_EQ(window.messages(), std::vector<std::string>{"2 files and 1 folder could not be backed up:\n" + source +
                                                          "/locked: the folder could not be read\n" + source +
                                                          "/a.txt: Couldn't create/open file\n" + source +
                                                          "/b.dat: Error reading file\n"
                                                          "The archive holds everything else."});
    // Files that fail still count as steps, so the progress reaches its end. The locked folder
    // adds none.
    EXPECT_EQ(window.steps(), 3);
    const auto a = test::read_archive(expected_archive());
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_TRUE(a.entries[0].name.ends_with("sub/c.txt"));
    EXPECT_TRUE(test::unzip_accepts(expected_archive()));
}

TEST_F(RunTest, FilesGoneOrReplacedAfterCollectionAreLeftOut) {
    settings.write("Folder=" + backups + "\n");
    // Just before a.txt is opened, it is deleted; b.dat becomes a FIFO.
    platform_.open_fails = [](const std::string& path) {
        if (path.ends_with("/a.txt")) std::filesystem::remove(path);
        if (path.ends_with("/b.dat")) {
            std::filesystem::remove(path);
            ::mkfifo(path.c_str(), 0600);
        }
        // The hook is used for its timing only: it changes the disk at the last moment and lets
        // the open go ahead. Opening a FIFO for reading can wait for a writer that never comes, so
        // a run that ends at all is part of what is tested.
        return false;  // the real open meets what is there now
    };
    EXPECT_EQ(run(source), RunOutcome::incomplete);
    ASSERT_EQ(window.messages().size(), 1u);
    EXPECT_TRUE(window.messages()[0].starts_with("2 files could not be backed up:\n")) << window.messages()[0];
    const auto a = test::read_archive(expected_archive());
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_TRUE(a.entries[0].name.ends_with("sub/c.txt"));
}

TEST_F(RunTest, TheReportNamesTenPathsAndCountsTheRest) {
    settings.write("Folder=" + backups + "\n");
    for (int i = 0; i < 12; ++i) test::write_file(source + "/x" + std::to_string(i), "x");
    platform_.open_fails = [](const std::string& path) { return path.find("/x") != std::string::npos; };
    EXPECT_EQ(run(source), RunOutcome::incomplete);
    ASSERT_EQ(window.messages().size(), 1u);
    const std::string report = window.messages()[0];
    EXPECT_TRUE(report.starts_with("12 files could not be backed up:\n")) << report;
    // One line break after the heading, one after each of the ten paths and one after "and 2
    // more." make 12. The 12 in the heading is the count of files and equals this only by chance.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 12) << report;
    EXPECT_TRUE(report.ends_with("\nand 2 more.\nThe archive holds everything else.")) << report;
    EXPECT_EQ(test::read_archive(expected_archive()).entries.size(), 3u);
}

TEST_F(RunTest, AFailureOfTheArchiveItselfStopsTheRunAndKeepsTheEntriesBeforeIt) {
    settings.write("Folder=" + backups + "\n");
    sort_listing();
    // The failure is placed by the order in which files are opened.
    const test::ScopedEnvironment one_thread("TOVIK_THREADS", "1");
    // The write of the second entry's header fails (sub/c.txt, then a.txt).
    bool fail_next_write = false;
    platform_.open_fails = [&](const std::string& path) {
        fail_next_write = path.ends_with("/a.txt");
        return false;
    };
    // Opening a.txt arms the failure, and exchange disarms it as it is read, so exactly one write
    // is cut to 0 bytes. Later writes work, which lets the archive be closed properly with the
    // entry it already has.
    platform_.write_limit = [&](uint32_t count) { return std::exchange(fail_next_write, false) ? 0u : count; };
    EXPECT_EQ(run(source), RunOutcome::failed);
    // Unlike a file that cannot be read, this ends the run at once: the message names no path, and
    // b.dat is never counted as a step.
    EXPECT_EQ(window.messages(), std::vector<std::string>{"Error writing to file"});
    EXPECT_EQ(window.steps(), 1);
    EXPECT_EQ(test::read_archive(expected_archive()).entries.size(), 1u);
    EXPECT_TRUE(test::unzip_accepts(expected_archive()));
}

TEST_F(RunTest, ACloseThatFailsLeavesNoArchive) {
    settings.write("Folder=" + backups + "\n");
    platform_.close_fails = true;
    EXPECT_EQ(run(source), RunOutcome::failed);
    EXPECT_EQ(window.messages(), std::vector<std::string>{"Error writing to file"});
    // After a failed close the content cannot be relied on, so the archive is deleted even though
    // its entries were written; its folder stays.
    EXPECT_FALSE(test::exists(expected_archive()));
    EXPECT_TRUE(test::exists(backups + "/Projects"));
}

TEST_F(RunTest, ATakenNameIsNeverReplacedTheNextSecondIsTaken) {
    settings.write("Folder=" + backups + "\n");
    test::make_folder(backups + "/Projects");
    test::write_file(expected_archive(), "an earlier backup");
    const std::string victim = dir / "victim";
    test::write_file(victim, "not an archive");
    const std::string second = backups + "/Projects/Projects_20240302_65E314C1.zip";
    // The second name is a link to an existing file. Creating the archive must fail on the link
    // itself and not follow it, or the file behind it would be overwritten.
    ASSERT_EQ(::symlink(victim.c_str(), second.c_str()), 0);
    EXPECT_EQ(run(source), RunOutcome::complete);
    const std::string third = backups + "/Projects/Projects_20240302_65E314C2.zip";
    // The record holds refused attempts too, in order: C0 is a file, C1 the link, and C2 is free.
    EXPECT_EQ(platform_.created, (std::vector<std::string>{expected_archive(), second, third}));
    EXPECT_EQ(test::read_file(expected_archive()), "an earlier backup");
    EXPECT_EQ(test::read_file(victim), "not an archive");
    EXPECT_EQ(test::read_archive(third).entries.size(), 3u);
    EXPECT_TRUE(window.messages().empty());
}

TEST_F(RunTest, AnArchiveThatCannotBeCreatedIsNotRetriedNorDeletedOnAbort) {
    settings.write("Folder=" + backups + "\n");
    // A file where the archive folder should be: creation fails, and not
    // because the name is taken.
    test::write_file(backups + "/Projects", "in the way");
    window.on_call = [this](const WindowCall& call) {
        if (call.what == "message") window.request_abort();
    };
    EXPECT_EQ(run(source), RunOutcome::aborted);
    EXPECT_EQ(window.messages(), std::vector<std::string>{"Can not create backup file!"});
    EXPECT_EQ(platform_.created.size(), 1u);
    // The run made no file of its own, so aborting has nothing to delete. The file in the way must
    // not be touched.
    EXPECT_TRUE(platform_.removed.empty());
}

TEST_F(RunTest, AbortOfAnotherRunDeletesOnlyItsOwnArchive) {
    settings.write("Folder=" + backups + "\n");
    test::make_folder(backups + "/Projects");
    test::write_file(expected_archive(), "the other run's archive");
    window.on_call = [this](const WindowCall& call) {
        if (call.what == "step") window.request_abort();
    };
    EXPECT_EQ(run(source), RunOutcome::aborted);
    EXPECT_EQ(test::read_file(expected_archive()), "the other run's archive");
    // The name to delete is the one this run created, C1, and not the first one it tried, C0,
    // which belongs to the other run.
    EXPECT_EQ(platform_.removed, std::vector<std::string>{backups + "/Projects/Projects_20240302_65E314C1.zip"});
    EXPECT_FALSE(test::exists(platform_.removed[0]));
}

TEST_F(RunTest, AbortStopsInsideAFile) {
    settings.write("Folder=" + backups + "\n");
    const std::string big = dir / "Big";
    test::make_folder(big);
    test::write_file(big + "/huge.bin", std::string(64 << 20, 'x'));
    int reads = 0;
    platform_.read_override = [&](uint8_t*, uint32_t) -> int64_t {
        // The abort comes during the second read of a 64 MiB file, so it has to be noticed between
        // reads and not just between files.
        if (++reads == 2) window.request_abort();
        return -2;
    };
    EXPECT_EQ(run(big), RunOutcome::aborted);
    EXPECT_LE(reads, 3);  // the read after the abort is never made
    EXPECT_EQ(platform_.removed.size(), 1u);
    EXPECT_TRUE(test::list_tree(backups).empty());
}

TEST_F(RunTest, AbortStopsCollectionAndCreatesNothing) {
    settings.write("Folder=" + backups + "\n");
    // Called for each folder listed, this hook serves to abort in the middle of collecting;
    // returning false lets the listing itself succeed.
    platform_.list_fails = [this](const std::string&) {
        window.request_abort();
        return false;
    };
    EXPECT_EQ(run(source), RunOutcome::aborted);
    EXPECT_FALSE(test::exists(backups + "/Projects"));
    EXPECT_TRUE(platform_.created.empty());
}

TEST_F(RunTest, AbortDeletesTheArchiveButNotItsFolder) {
    settings.write("Folder=" + backups + "\n");
    window.on_call = [this](const WindowCall& call) {
        if (call.what == "step") window.request_abort();
    };
    run(source);
    // The abort is asked for during the first step, and no second one may follow.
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
    // Abort once the range is set: nothing is added.
    window.on_call = [this](const WindowCall& call) {
        if (call.what == "range") window.request_abort();
    };
    run(many);
    // 65537 files give 65537 - 65536 = 1. One file more than the modulus tells wrapping apart from
    // capping, which would give 65535 or 65536.
    EXPECT_EQ(window.calls.at(0), (WindowCall{"range", "", 1}));
    EXPECT_EQ(window.steps(), 0);
    EXPECT_FALSE(test::exists(backups + "/Many/Many_20240302_65E314C0.zip"));
}

}  // namespace
}  // namespace tovik
