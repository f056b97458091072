#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <fstream>
#include <utility>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/archive_name.h"
#include "app/backup_archives.h"
#include "app/run_backup.h"
#include "app/run_backup_internal.h"
#include "app/progress_text.h"
#include "app/room.h"
#include "app/run_log.h"
#include "tests/support/test_archive.h"
#include "tests/support/failing_compressor_check.h"
#include "tests/support/test_platform.h"
#include "tests/support/zip_reader.h"
#include "zip/archive.h"

namespace tovik {
namespace {

using test::WindowCall;

constexpr const char* kUnfinishedDeleted =
    "The unfinished backup of Projects is deleted: left on the full disk, it would keep every later backup, and every "
    "other program, from writing there. Free some space, or set Keep to delete old backups.";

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
    RunOutcome run(const std::string& source) {
        window.calls.clear();
        const RunOutcome outcome = run_backup(platform::current(), source, window, hooks);
        EXPECT_FALSE(window.calls.empty());
        if (!window.calls.empty()) {
            EXPECT_EQ(window.calls.back().what, "finished");
        }
        return outcome;
    }
    void sort_listing() {
        platform_.reorder_listing = [](const std::string&, std::vector<platform::FolderEntry>& entries) {
            std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        };
    }
    std::string expected_archive() const { return backups + "/Projects/Projects_20240302_65E314C0.zip"; }
    std::string unfinished() const { return expected_archive() + ".partial"; }
    // A failure of the archive: the file, and the cause.
    std::string cannot_write(const std::string& cause) const {
        return "Cannot write the backup file " + unfinished() + ": " + cause;
    }
    // A failure of the archive itself, and that the files before it are kept.
    std::string kept_after(const std::string& failure) const {
        return failure + "\nThe files backed up before it are kept, as an incomplete backup, in " + unfinished();
    }
    // What a failed run leaves: never a final name; under the unfinished
    // name the files added before the failure, read back whole by unzip,
    // or nothing at all.
    // An archive of the backed-up folder, as an earlier run made it.
    void make_old_archive(const std::string& path) const {
        test::make_folder(std::filesystem::path(path).parent_path());
        std::unique_ptr<Archive> archive = test::create_archive(path.c_str(), "");
        ASSERT_NE(archive, nullptr);
        const std::string file = source + "/a.txt";
        ASSERT_EQ(archive->add(test::backed_up_name(file), file), ArchiveResult::ok);
        ASSERT_TRUE(archive->set_comment(origin_comment(source)));
        ASSERT_EQ(archive->close(), ArchiveResult::ok);
    }
    void expect_kept_unfinished(std::size_t entries) const {
        EXPECT_FALSE(test::exists(expected_archive()));
        if (entries == 0) {
            EXPECT_FALSE(test::exists(unfinished()));
            return;
        }
        ASSERT_TRUE(test::exists(unfinished()));
        EXPECT_EQ(test::read_archive(unfinished()).entries.size(), entries);
        EXPECT_TRUE(test::unzip_accepts(unfinished()));
    }

    test::TempDir dir;
    test::TestPlatform platform_;
    test::ScopedSettings settings{dir / "config"};
    test::RecordingWindow window;
    // What the run's archive takes in place of its threads and compressor.
    ArchiveHooks hooks;
    std::string backups = dir / "Backups";
    std::string source = dir / "Projects";
};

TEST_F(RunTest, BacksUpTheFolderIntoADateStampedArchive) {
    settings.write("Folder=" + backups + "\n");
    EXPECT_EQ(run(source), RunOutcome::complete);
    ASSERT_EQ(window.calls.size(), 6u);
    EXPECT_EQ(std::vector<WindowCall>(window.calls.begin(), window.calls.begin() + 4),
              (std::vector<WindowCall>{{"begin", "", 3}, {"step", "", 0}, {"step", "", 0}, {"step", "", 0}}));
    EXPECT_EQ(window.calls[4].what, "summary");
    EXPECT_EQ(window.calls[5].what, "finished");
    // The summary: what is in the archive, and where it is.
    ASSERT_EQ(window.summaries.size(), 1u);
    const RunSummary& summary = window.summaries[0];
    EXPECT_EQ(summary.files, 3u);
    const uint64_t bytes = std::string(
                               "content of Projects/a.txt"
                               "content of Projects/b.dat"
                               "content of Projects/sub/c.txt")
                               .size();
    EXPECT_EQ(summary.bytes, bytes);
    // The archive was read back before it got its name, and the bar then
    // followed the check to its end.
    EXPECT_EQ(platform_.checked, std::vector<std::string>{expected_archive() + ".partial"});
    EXPECT_EQ(window.snapshot().bytes_done, window.snapshot().bytes_total);
    EXPECT_EQ(summary.archive, expected_archive());
    EXPECT_EQ(summary.archive_bytes, std::filesystem::file_size(expected_archive()));
    EXPECT_EQ(summary.pruned, 0u);
    EXPECT_EQ(platform_.pauses, 1u);
    ASSERT_TRUE(test::exists(expected_archive()));
    EXPECT_TRUE(test::unzip_accepts(expected_archive()));
    const auto a = test::read_archive(expected_archive());
    ASSERT_EQ(a.entries.size(), 3u);
    EXPECT_EQ(a.entries[0].name, (dir / "Projects/sub/c.txt").substr(1));
}

TEST_F(RunTest, WithoutABarTheRunEndsWithoutThePauseThatShowsItFull) {
    settings.write("Folder=" + backups + "\n");
    window.bar = false;
    EXPECT_EQ(run(source), RunOutcome::complete);
    EXPECT_EQ(platform_.pauses, 0u);
    EXPECT_TRUE(test::exists(expected_archive()));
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
        RunOutcome outcome;
    } cases[] = {
        // Without a Folder the archive would land at the root of the file system.
        {"no settings file", "", source, {"Please set the backup folder!"}, false, RunOutcome::failed},
        {"no Folder line", "Password=x\n", source, {"Please set the backup folder!"}, false, RunOutcome::failed},
        {"empty Folder", "Folder=\n", source, {"Please set the backup folder!"}, false, RunOutcome::failed},
        {"Folder too large",
         "Folder=" + std::string(259, 'f') + "\n",
         source,
         {"The Folder setting is too long! Use at most 258 characters."},
         false,
         RunOutcome::failed},
        {"Folder is default", "Folder=default\n", source, {"Please set the backup folder!"}, false, RunOutcome::failed},
        {"Default with a blank is a relative name",
         "Folder=default \n",
         source,
         {"The backup folder must be a full path! Folder is set to default ."},
         false,
         RunOutcome::failed},
        {"a relative Folder",
         "Folder=Backups\n",
         source,
         {"The backup folder must be a full path! Folder is set to Backups."},
         false,
         RunOutcome::failed},
        {"password too long",
         "Folder=" + backups + "\nPassword=" + std::string(128, 'p') + "\n",
         source,
         {"The password is too long! Use at most 127 characters."},
         false,
         RunOutcome::failed},
        {"password of 127",
         "Folder=" + backups + "\nPassword=" + std::string(127, 'p') + "\n",
         source,
         {},
         true,
         RunOutcome::complete},
        // 7-Zip opens no AES archive with a longer password.
        {"AES password of 100",
         "Folder=" + backups + "\nPassword=" + std::string(100, 'p') + "\nEncryption=AES-256\n",
         source,
         {"The password is too long for AES-256! Use at most 99 characters."},
         false,
         RunOutcome::failed},
        {"AES password of 99",
         "Folder=" + backups + "\nPassword=" + std::string(99, 'p') + "\nEncryption=AES-256\n",
         source,
         {},
         true,
         RunOutcome::complete},
        {"source missing",
         "Folder=" + backups + "\n",
         dir / "nothing-here",
         {"The folder to back up was not found: " + (dir / "nothing-here")},
         false,
         RunOutcome::failed},
        // Never made by a run: under an empty mount point it would fill the system's own disk.
        {"Folder and its parent missing",
         "Folder=" + (dir / "no/such") + "\n",
         source,
         {"The backup folder " + (dir / "no/such") +
          " is not connected: connect the drive that holds it, or choose another backup folder."},
         false,
         RunOutcome::failed},
        {"Folder itself missing",
         "Folder=" + (dir / "none") + "\n",
         source,
         {"The backup folder " + (dir / "none") + " does not exist: create it, or choose another backup folder."},
         false,
         RunOutcome::failed},
        {"nothing passes the filter",
         "Folder=" + backups + "\nInclude=.none\n",
         source,
         {"There is nothing to back up in " + source + ": it holds no file that the settings take."},
         false,
         RunOutcome::nothing_to_do},
        // Read as empty, it would take in the folders it was to leave out.
        {"ExcludeFolders too long",
         "Folder=" + backups + "\nExcludeFolders=" + std::string(1024, 'x') + "\n",
         source,
         {"The ExcludeFolders setting is too long! Use at most 1023 characters."},
         false,
         RunOutcome::failed},
        {"ExcludeFolders of 1023",
         "Folder=" + backups + "\nExcludeFolders=" + std::string(1023, 'x') + "\n",
         source,
         {},
         true,
         RunOutcome::complete},
        {"oversized Include counts as empty",
         "Folder=" + backups + "\nInclude=" + std::string(255, 'i') + "\n",
         source,
         {},
         true,
         RunOutcome::complete},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(backups);
        std::filesystem::remove_all(dir / "config");
        test::make_folder(backups);
        if (!c.settings.empty()) settings.write(c.settings);
        EXPECT_EQ(run(c.source), c.outcome) << c.what;
        EXPECT_EQ(window.messages(), c.messages) << c.what;
        EXPECT_EQ(test::exists(expected_archive()), c.archive) << c.what;
    }
    EXPECT_FALSE(test::exists(dir / "none"));
}

TEST_F(RunTest, ASettingsFileOthersCanReadIsWarnedOfOnceAtTheEnd) {
    settings.write("Folder=" + backups + "\nPassword=secret\n");
    ::chmod(settings.file().c_str(), 0644);
    EXPECT_EQ(run(source), RunOutcome::complete);
    ASSERT_EQ(window.messages().size(), 1u);
    EXPECT_TRUE(window.messages()[0].starts_with("The settings file " + settings.file() + " holds a password"));
    ASSERT_GE(window.calls.size(), 2u);
    EXPECT_EQ(window.calls[window.calls.size() - 2].what, "message") << "after every step";
    EXPECT_TRUE(test::exists(expected_archive()));
}

// Where the window can, it offers to mend the permissions itself rather than
// leave the user a command to type.
TEST_F(RunTest, ASettingsFileOthersCanReadIsMadePrivateWhenTheUserSaysSo) {
    for (const bool chosen : {false, true}) {
        settings.write("Folder=" + backups + "\nPassword=secret\n");
        ::chmod(settings.file().c_str(), 0644);
        window.offered.clear();
        window.on_offer = [chosen] { return chosen; };
        EXPECT_EQ(run(source), RunOutcome::complete) << chosen;
        EXPECT_EQ(window.offered, std::vector<std::string>{"Make it private"}) << chosen;
        struct stat st {};
        ASSERT_EQ(::stat(settings.file().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, chosen ? 0600u : 0644u) << chosen;
        std::filesystem::remove_all(backups + "/Projects");
    }
}

TEST_F(RunTest, ExcludeFoldersLeavesThoseFoldersOutWithoutAReport) {
    test::make_folder(dir / "Projects/SUB2");
    test::write_file(dir / "Projects/SUB2/d.txt", "kept: case counts here");
    settings.write("Folder=" + backups + "\nExcludeFolders = node_modules; sub\n");
    EXPECT_EQ(run(source), RunOutcome::complete);
    EXPECT_EQ(window.messages(), std::vector<std::string>{});
    const auto a = test::read_archive(expected_archive());
    std::vector<std::string> names;
    // Stored names lack the leading '/', so past the source's length comes the name inside it.
    for (const auto& e : a.entries) names.push_back(e.name.substr(source.size()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"SUB2/d.txt", "a.txt", "b.dat"}));
}

// Passed over by default, and the summary names them; DotFolders=1 takes them in.
TEST_F(RunTest, DotFoldersArePassedOverAndNamedOrTakenWithDotFolders) {
    test::make_folder(dir / "Projects/.git");
    test::write_file(dir / "Projects/.git/config", "x");
    test::write_file(dir / "Projects/.hidden", "a file: taken either way");
    sort_listing();
    const struct {
        const char* setting;
        std::size_t entries;
        std::string summary_tail;
    } cases[] = {
        {"", 4, "; passed over 1 folder whose name begins with a full stop: .git"},
        {"DotFolders=0\n", 4, "; passed over 1 folder whose name begins with a full stop: .git"},
        {"DotFolders=1\n", 5, ""},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(backups);
        test::make_folder(backups);
        window.summaries.clear();
        settings.write("Folder=" + backups + "\n" + c.setting);
        EXPECT_EQ(run(source), RunOutcome::complete) << c.setting;
        ASSERT_EQ(window.summaries.size(), 1u) << c.setting;
        const std::string text = summary_text(window.summaries[0]);
        if (c.summary_tail.empty()) {
            EXPECT_EQ(text.find("passed over"), std::string::npos) << c.setting << text;
        } else {
            EXPECT_TRUE(text.ends_with(c.summary_tail)) << c.setting << text;
        }
        EXPECT_EQ(test::read_archive(expected_archive()).entries.size(), c.entries) << c.setting;
    }
}

TEST_F(RunTest, WithoutAFolderTheWindowAsksAndTheBackupGoesOnAfterSave) {
    const struct {
        const char* what;
        std::function<SettingsAnswer()> answer;
        std::vector<std::string> messages;
        RunOutcome outcome;
    } cases[] = {
        {"saved",
         [&] {
             settings.write("Folder=" + backups + "\n");
             return SettingsAnswer::saved;
         },
         {},
         RunOutcome::complete},
        // Saved, yet still without a folder (the file changed meanwhile): the run says so.
        {"saved without a folder",
         [&] { return SettingsAnswer::saved; },
         {"Please set the backup folder!"},
         RunOutcome::failed},
        {"cancelled", [&] { return SettingsAnswer::cancelled; }, {}, RunOutcome::failed},
        {"no window",
         [&] { return SettingsAnswer::unavailable; },
         {"Please set the backup folder!"},
         RunOutcome::failed},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(backups);
        test::make_folder(backups);
        settings.write("Folder=default\n");
        window.on_ask = c.answer;
        EXPECT_EQ(run(source), c.outcome) << c.what;
        ASSERT_FALSE(window.calls.empty());
        EXPECT_EQ(window.calls.front(), (WindowCall{"ask", "Please set the backup folder!", 0})) << c.what;
        EXPECT_EQ(window.messages(), c.messages) << c.what;
        EXPECT_EQ(test::exists(expected_archive()), c.outcome == RunOutcome::complete) << c.what;
    }
}

// Nothing to back up is no failure, but the user hears of it.
TEST_F(RunTest, NothingCollectedCreatesNothing) {
    settings.write("Folder=" + backups + "\nExclude=.txt;.dat\n");
    EXPECT_EQ(run(source), RunOutcome::nothing_to_do);
    EXPECT_EQ(
        window.calls,
        (std::vector<WindowCall>{
            {"begin", "", 0},
            {"message", "There is nothing to back up in " + source + ": it holds no file that the settings take.", 0},
            {"finished", "", 0}}));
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
    EXPECT_EQ(window.messages(),
              std::vector<std::string>{"Cannot create the backup file " + unfinished() + ": Not a directory"});
}

TEST_F(RunTest, FilesThatCannotBeReadAreLeftOutAndReportedOnce) {
    settings.write("Folder=" + backups + "\n");
    sort_listing();
    test::make_folder(source + "/locked");
    platform_.list_fails = [this](const std::string& folder) { return folder == source + "/locked"; };
    platform_.open_fails = [](const std::string& path) { return path.ends_with("a.txt"); };
    // b.dat fails in mid-file, after its first read: its partial entry is
    // rolled back.
    test::write_file(source + "/b.dat", std::string(100'000, 'b'));
    platform_.read_fails = [](const std::string& path, uint64_t position) {
        return path.ends_with("/b.dat") && position > 0;
    };
    EXPECT_EQ(run(source), RunOutcome::incomplete);  // sub/c.txt, a.txt, b.dat
    EXPECT_EQ(window.messages(), std::vector<std::string>{"2 files and 1 folder could not be backed up:\n" + source +
                                                          "/locked: the folder could not be read\n" + source +
                                                          "/a.txt: Permission denied\n" + source +
                                                          "/b.dat: the file could not be read\n"
                                                          "The archive holds everything else."});
    EXPECT_EQ(window.steps(), 3);
    const auto a = test::read_archive(expected_archive());
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_TRUE(a.entries[0].name.ends_with("sub/c.txt"));
    EXPECT_TRUE(test::unzip_accepts(expected_archive()));
}

TEST_F(RunTest, AFileThatChangesWhileReadIsLeftOutAndSaysSo) {
    settings.write("Folder=" + backups + "\n");
    // b.dat grows as its first bytes are read.
    platform_.read_fails = [](const std::string& path, uint64_t position) {
        if (path.ends_with("/b.dat") && position == 0) {
            std::ofstream(path, std::ios::app) << "more";
        }
        return false;
    };
    for (const char* threads : {"1", "2"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        test::ScopedEnvironment forced("TOVIK_THREADS", threads);
        std::filesystem::remove(expected_archive());
        test::write_file(source + "/b.dat", "content of b.dat");
        EXPECT_EQ(run(source), RunOutcome::incomplete);
        EXPECT_EQ(window.messages(), std::vector<std::string>{"1 file could not be backed up:\n" + source +
                                                              "/b.dat: changed while it was read\n"
                                                              "The archive holds everything else."});
        EXPECT_EQ(test::read_archive(expected_archive()).entries.size(), 2u);
        EXPECT_TRUE(test::unzip_accepts(expected_archive()));
    }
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
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 12) << report;
    EXPECT_TRUE(report.ends_with("\nand 2 more.\nThe archive holds everything else.")) << report;
    EXPECT_EQ(test::read_archive(expected_archive()).entries.size(), 3u);
}

// Only a whole backup gets a final name: what a failed run wrote before the
// failure is kept under the unfinished name where it reads back whole, and
// deleted where it holds nothing (an empty archive that Keep would count).
TEST_F(RunTest, AFailureOfTheArchiveItselfStopsTheRunAndKeepsTheEntriesBeforeIt) {
    settings.write("Folder=" + backups + "\n");
    sort_listing();
    // The failure is placed by the order in which files are opened.
    const test::ScopedEnvironment one_thread("TOVIK_THREADS", "1");
    // Files open as sub/c.txt, a.txt, b.dat.
    for (const auto& [failing, entries] : {std::pair{"/c.txt", 0u}, {"/a.txt", 1u}}) {
        SCOPED_TRACE(failing);
        std::filesystem::remove_all(backups + "/Projects");
        // The write of that file's entry header fails.
        bool fail_next_write = false;
        platform_.open_fails = [&](const std::string& path) {
            fail_next_write = path.ends_with(failing);
            return false;
        };
        platform_.write_limit = [&](uint32_t count) { return std::exchange(fail_next_write, false) ? 0u : count; };
        EXPECT_EQ(run(source), RunOutcome::failed);
        const std::string failure = cannot_write("Input/output error");
        EXPECT_EQ(window.messages(), std::vector<std::string>{entries == 0 ? failure : kept_after(failure)});
        EXPECT_EQ(window.steps(), static_cast<int>(entries));
        expect_kept_unfinished(entries);
    }
}

// A fault report must say which check of the compressor failed.
TEST_F(RunTest, AFailedCheckOfTheCompressorStopsTheRunAndNamesTheCheck) {
    settings.write("Folder=" + backups + "\n");
    sort_listing();
    const test::ScopedEnvironment one_thread("TOVIK_THREADS", "1");
    // The check fails for the second entry (sub/c.txt, then a.txt).
    const char* const repeat_count = "a repeat of the previous code length was not of 3 to 6 (check repeat-count)";
    hooks.compress_entry = test::failing_compressor_check(repeat_count, [](const EntryMaker& maker) {
        return maker.source.info.size == std::string("content of Projects/a.txt").size();
    });
    EXPECT_EQ(run(source), RunOutcome::failed);
    EXPECT_EQ(window.messages(), std::vector<std::string>{kept_after(
                                     cannot_write("Zip-bug: an internal error during flation while compressing " +
                                                  source + "/a.txt: " + repeat_count))});
    expect_kept_unfinished(1);
}

TEST_F(RunTest, ACloseThatFailsLeavesNoArchive) {
    settings.write("Folder=" + backups + "\n");
    platform_.close_fails = true;
    EXPECT_EQ(run(source), RunOutcome::failed);
    EXPECT_EQ(window.messages(), std::vector<std::string>{cannot_write("Input/output error")});
    EXPECT_FALSE(test::exists(expected_archive()));
    // The folder that the run created for the archive is left empty: it goes too.
    EXPECT_FALSE(test::exists(backups + "/Projects"));
}

// A seek of the archive that fails leaves the file position unknown: the run
// stops, and the archive ends after the last complete entry, or is deleted
// when it cannot be finished there.
TEST_F(RunTest, ALostArchivePositionKeepsTheEntriesBeforeItOrDeletesTheArchive) {
    settings.write("Folder=" + backups + "\n");
    sort_listing();
    const test::ScopedEnvironment one_thread("TOVIK_THREADS", "1");
    for (const bool truncate_fails : {false, true}) {
        SCOPED_TRACE(truncate_fails ? "the archive cannot be cut" : "the archive is cut");
        std::filesystem::remove(unfinished());
        // Each entry seeks to its header and back to its end: the seek back
        // of the second entry (sub/c.txt, then a.txt) fails; the archive
        // cannot be cut either when told.
        platform_.output_seek_fails = [this, truncate_fails, seeks = 0](uint64_t) mutable {
            const bool lost = ++seeks == 4;
            if (lost && truncate_fails) platform_.truncate_fails = true;
            return lost;
        };
        EXPECT_EQ(run(source), RunOutcome::failed);
        if (truncate_fails) {
            EXPECT_EQ(window.messages(),
                      std::vector<std::string>{cannot_write("the disk refused to go back to an entry's header")});
            expect_kept_unfinished(0);
        } else {
            EXPECT_EQ(
                window.messages(),
                std::vector<std::string>{kept_after(cannot_write("the disk refused to go back to an entry's header"))});
            expect_kept_unfinished(1);
            EXPECT_TRUE(test::read_archive(unfinished()).entries[0].name.ends_with("sub/c.txt"));
        }
        platform_.output_seek_fails = nullptr;
        platform_.truncate_fails = false;
    }
}

// The run uses as many threads as the processors it may use run at once,
// which under taskset or in a container are fewer than the machine has, and
// never more: a process limit refuses thousands.
TEST(BackupThreadsTest, AtMostAsManyAsTheProcessorsTheRunMayUse) {
    test::TestPlatform platform;
    platform.processors = [] { return 3u; };
    const struct {
        const char* forced;
        unsigned threads;
    } cases[] = {{nullptr, 3}, {"", 3},  {"1", 1},      {"2", 2},
                 {"0", 3},     {"x", 3}, {"100000", 3}, {"99999999999999999999", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.forced ? c.forced : "not set");
        const test::ScopedEnvironment forced("TOVIK_THREADS", c.forced ? c.forced : "");
        if (c.forced == nullptr) ::unsetenv("TOVIK_THREADS");
        EXPECT_EQ(backup_threads(platform::current()), c.threads);
    }
}

// Held to one processor, as `taskset -c 0` holds a run, the system's answer
// is one, however many the machine has; let go, it is all it may use again.
TEST(BackupThreadsTest, ARunHeldToOneProcessorUsesOneThread) {
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    const test::ScopedEnvironment forced("TOVIK_THREADS", "");
    ::unsetenv("TOVIK_THREADS");
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned held = backup_threads(platform::current());
    ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(held, 1u);
    EXPECT_EQ(platform::native().usable_processors(), static_cast<unsigned>(CPU_COUNT(&before)));
}

TEST_F(RunTest, ATakenNameIsNeverReplacedTheNextSecondIsTaken) {
    settings.write("Folder=" + backups + "\n");
    const std::string victim = dir / "victim";
    const auto name = [this](char last) { return backups + "/Projects/Projects_20240302_65E314C" + last + ".zip"; };
    // The names taken are seen in the archive's folder; where it cannot be
    // listed (or another run takes a name just after), the exclusive
    // creation finds them instead.
    for (const bool listed : {true, false}) {
        std::filesystem::remove_all(backups + "/Projects");
        test::make_folder(backups + "/Projects");
        test::write_file(expected_archive(), "an earlier backup");
        test::write_file(victim, "not an archive");
        ASSERT_EQ(::symlink(victim.c_str(), name('1').c_str()), 0);
        // Another run is writing the third name.
        test::write_file(name('2') + ".partial", "another run's archive");
        platform_.created.clear();
        platform_.list_fails = [this, listed](const std::string& folder) {
            return !listed && folder == backups + "/Projects";
        };
        EXPECT_EQ(run(source), RunOutcome::complete) << listed;
        std::vector<std::string> tried = {name('3') + ".partial"};
        if (!listed) tried.insert(tried.begin(), name('2') + ".partial");
        EXPECT_EQ(platform_.created, tried) << listed;
        EXPECT_EQ(test::read_file(expected_archive()), "an earlier backup") << listed;
        EXPECT_EQ(test::read_file(victim), "not an archive") << listed;
        EXPECT_EQ(test::read_file(name('2') + ".partial"), "another run's archive") << listed;
        EXPECT_FALSE(test::exists(name('2'))) << listed;
        EXPECT_EQ(test::read_archive(name('3')).entries.size(), 3u) << listed;
        EXPECT_TRUE(window.messages().empty()) << listed;
    }
}

TEST_F(RunTest, TheArchiveHasItsFinalNameOnlyOnceItIsComplete) {
    settings.write("Folder=" + backups + "\n");
    const std::string unfinished = expected_archive() + ".partial";
    int steps = 0;
    window.on_call = [&](const WindowCall& call) {
        if (call.what != "step") return;
        ++steps;
        EXPECT_TRUE(test::exists(unfinished));
        EXPECT_FALSE(test::exists(expected_archive()));
    };
    EXPECT_EQ(run(source), RunOutcome::complete);
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(platform_.renamed, std::vector<std::string>{expected_archive()});
    EXPECT_FALSE(test::exists(unfinished));
    EXPECT_TRUE(test::unzip_accepts(expected_archive()));
}

TEST_F(RunTest, AFinalNameTakenWhileTheArchiveWasWrittenGivesTheNextOne) {
    settings.write("Folder=" + backups + "\n");
    window.on_call = [this](const WindowCall& call) {
        if (call.what == "step" && !test::exists(expected_archive())) {
            test::write_file(expected_archive(), "another run's archive");
        }
    };
    EXPECT_EQ(run(source), RunOutcome::complete);
    EXPECT_EQ(test::read_file(expected_archive()), "another run's archive");
    const std::string next = backups + "/Projects/Projects_20240302_65E314C1.zip";
    EXPECT_EQ(test::read_archive(next).entries.size(), 3u);
    EXPECT_EQ(test::list_tree(backups + "/Projects").size(), 2u);
}

// The archive is whole and checked: it stays under the name it has, and the
// message says why it has no other and where it is.
TEST_F(RunTest, AnArchiveThatCannotGetItsFinalNameIsKeptAndTheCauseNamed) {
    settings.write("Folder=" + backups + "\n");
    // Every name the run may take, as other runs could take them while it writes.
    const auto take_every_name = [this](const std::string& path) {
        if (path != unfinished()) return false;
        for (int second = 0; second < 100; ++second) {
            char name[64];
            std::snprintf(name, sizeof name, "/Projects/Projects_20240302_%X.zip", 0x65E314C0 + second);
            test::write_file(backups + name, "another run's");
        }
        return false;
    };
    const struct {
        const char* what;
        bool rename_fails;
        std::string message;
    } cases[] = {
        {"the rename fails", true,
         "The backup could not be given its name " + expected_archive() + ": No space left on device. It is kept as " +
             unfinished()},
        {"every name is taken meanwhile", false,
         "The backup could not be given a name in " + backups +
             "/Projects: all 100 names that it may take now are "
             "taken. It is kept as " +
             unfinished()},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(backups + "/Projects");
        platform_.rename_fails = [&](const std::string&) { return c.rename_fails; };
        platform_.error_text = [] { return std::string("No space left on device"); };
        platform_.sync_fails = c.rename_fails ? std::function<bool(const std::string&)>() : take_every_name;
        EXPECT_EQ(run(source), RunOutcome::failed) << c.what;
        EXPECT_EQ(window.messages(), std::vector<std::string>{c.message}) << c.what;
        ASSERT_TRUE(test::exists(unfinished())) << c.what;
        EXPECT_EQ(test::read_archive(unfinished()).entries.size(), 3u) << c.what;
        EXPECT_TRUE(test::unzip_accepts(unfinished())) << c.what;
    }
}

TEST_F(RunTest, TheArchiveAndItsNamesAreOnTheDiskBeforeTheRunSucceeds) {
    settings.write("Folder=" + backups + "\n");
    const std::string unfinished = expected_archive() + ".partial";
    // At each sync: the file is whole and still unfinished; the folders
    // are synced once it has its final name.
    platform_.sync_fails = [&](const std::string& path) {
        if (path == unfinished) {
            EXPECT_EQ(test::read_archive(unfinished).entries.size(), 3u);
            EXPECT_TRUE(platform_.renamed.empty());
        } else {
            EXPECT_EQ(platform_.renamed, std::vector<std::string>{expected_archive()});
        }
        EXPECT_FALSE(window.calls.empty() ? false : window.calls.back().what == "finished");
        return false;
    };
    EXPECT_EQ(run(source), RunOutcome::complete);
    // The archive folder was made by this run: Folder holds a new name too.
    EXPECT_EQ(platform_.synced, (std::vector<std::string>{unfinished, backups + "/Projects/", backups + "/"}));

    platform_.synced.clear();
    platform_.renamed.clear();
    std::filesystem::remove(expected_archive());
    EXPECT_EQ(run(source), RunOutcome::complete);
    EXPECT_EQ(platform_.synced, (std::vector<std::string>{unfinished, backups + "/Projects/"}));
}

// A sync that fails fails the run; once the archive has its final name, it
// stays, and so does every old one.
TEST_F(RunTest, ASyncThatFailsFailsTheRun) {
    settings.write("Folder=" + backups + "\nKeep=1\n");
    // Which folder's names are not on the disk, and why.
    const auto name_not_on_disk = [this](const std::string& folder) {
        return "The backup is complete, but the disk did not confirm its name, so a power cut now could still lose "
               "it: " +
               expected_archive() + ". Cannot save the names in the folder " + folder +
               " to the disk: Input/output error. No old backup was deleted.";
    };
    const struct {
        const char* what;
        std::string fails;
        bool folder_made;  // the run makes the archive's folder
        std::string message;
        bool archive_left;
    } cases[] = {
        {"the archive", unfinished(), false,
         "Cannot save the backup file " + unfinished() + " to the disk: Input/output error", false},
        {"its folder", backups + "/Projects/", false, name_not_on_disk(backups + "/Projects"), true},
        {"the backup folder", backups + "/", true, name_not_on_disk(backups), true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(backups + "/Projects");
        const std::string old = backups + "/Projects/Projects_20240301_1.zip";
        if (!c.folder_made) make_old_archive(old);
        platform_.sync_fails = [&](const std::string& path) { return path == c.fails; };
        EXPECT_EQ(run(source), RunOutcome::failed) << c.what;
        EXPECT_EQ(window.messages(), std::vector<std::string>{c.message}) << c.what;
        EXPECT_FALSE(test::exists(unfinished())) << c.what;
        EXPECT_EQ(test::exists(expected_archive()), c.archive_left) << c.what;
        if (c.archive_left) {
            EXPECT_TRUE(test::unzip_accepts(expected_archive())) << c.what;
        }
        if (!c.folder_made) {
            EXPECT_TRUE(test::exists(old)) << c.what;
        }
    }
}

TEST_F(RunTest, AWriteThatTheFileSystemRefusesSaysWhy) {
    settings.write("Folder=" + backups + "\n");
    const struct {
        platform::WriteError error;
        std::string message;
    } cases[] = {
        {platform::WriteError::file_too_large,
         cannot_write("the backup folder's file system cannot hold a file this large (FAT32, as on many USB "
                      "sticks, holds files of less than 4 GiB). Choose a backup folder on a disk formatted as exFAT, "
                      "NTFS or ext4.")},
        // Nothing of it is kept: the test's disk is not full, but a real
        // one would stay so.
        {platform::WriteError::disk_full,
         cannot_write("the disk that holds the backup folder is full.") + "\n" + kUnfinishedDeleted},
        {platform::WriteError::other, cannot_write("Input/output error")},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(backups + "/Projects");
        platform_.write_error = c.error;
        platform_.write_limit = [](uint32_t) { return 0u; };
        EXPECT_EQ(run(source), RunOutcome::failed);
        // The close that follows fails for the same cause.
        ASSERT_FALSE(window.messages().empty());
        EXPECT_EQ(window.messages().front(), c.message);
    }
}

// Every failure that ends a run, or that it reports, names what failed, where
// (a path), and why (the system's reason, or the run's own where the system
// gave none).
TEST_F(RunTest, EachFailureNamesWhatFailedWhereAndWhy) {
    const std::string io_error = platform_.injected_reason;
    const std::string old = backups + "/Projects/Projects_20240301_1.zip";
    const struct {
        const char* what;
        std::function<void()> trouble;
        std::string settings;  // besides Folder
        std::string begins;    // how the message begins: what failed
        std::string names;     // the path and the cause, as the message says them
        RunOutcome outcome;
    } cases[] = {
        {"folder creation", [this] { platform_.create_folder_fails = [](const std::string&) { return true; }; }, "",
         "Cannot create the folder ", backups + "/Projects: " + io_error, RunOutcome::failed},
        {"archive creation", [this] { platform_.create_output_fails = [](const std::string&) { return true; }; }, "",
         "Cannot create the backup file ", unfinished() + ": " + io_error, RunOutcome::failed},
        {"a write, on a full disk",
         [this] {
             platform_.write_fails = [](uint64_t, uint32_t) { return true; };
             platform_.write_error = platform::WriteError::disk_full;
         },
         "", "Cannot write the backup file ", unfinished() + ": the disk that holds the backup folder is full.",
         RunOutcome::failed},
        {"a write", [this] { platform_.write_fails = [](uint64_t, uint32_t) { return true; }; }, "",
         "Cannot write the backup file ", unfinished() + ": " + io_error, RunOutcome::failed},
        {"the close", [this] { platform_.close_fails = true; }, "", "Cannot write the backup file ",
         unfinished() + ": " + io_error, RunOutcome::failed},
        {"the archive's sync",
         [this] { platform_.sync_fails = [this](const std::string& p) { return p == unfinished(); }; }, "",
         "Cannot save the backup file ", unfinished() + " to the disk: " + io_error, RunOutcome::failed},
        {"the folder's sync",
         [this] { platform_.sync_fails = [this](const std::string& p) { return p == backups + "/Projects/"; }; }, "",
         "The backup is complete, but the disk did not confirm its name",
         "Cannot save the names in the folder " + backups + "/Projects to the disk: " + io_error, RunOutcome::failed},
        {"the rename", [this] { platform_.rename_fails = [](const std::string&) { return true; }; }, "",
         "The backup could not be given its name ", expected_archive() + ": " + io_error, RunOutcome::failed},
        {"the read-back", [this] { platform_.check_read = [](uint64_t, uint8_t*, int64_t& count) { count = -1; }; }, "",
         "The backup could not be read back to check it: ", "the archive cannot be read. It is kept as " + unfinished(),
         RunOutcome::failed},
        {"prune's delete",
         [this, old] {
             make_old_archive(old);
             platform_.remove_fails = [old](const std::string& p) { return p == old; };
         },
         "Keep=1\n", "Cannot delete the old backup ", old + ": " + io_error, RunOutcome::complete},
        {"the settings", [this] { platform_.store_state = platform::StoreState::unreadable; }, "",
         "Cannot read the settings in ", settings.file() + ": " + io_error, RunOutcome::failed},
        {"making the settings private",
         [this] {
             ::chmod(settings.file().c_str(), 0644);
             platform_.make_private_fails = true;
             window.on_offer = [] { return true; };
         },
         "Password=secret\n", "Cannot make the settings file ", settings.file() + " private: " + io_error,
         RunOutcome::complete},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(backups);
        test::make_folder(backups);
        platform_.reset();
        platform_.now = [] { return int64_t{1709380800}; };
        platform_.date = [] { return platform::CalendarDate{2024, 3, 2}; };
        window.on_offer = nullptr;
        settings.write("Folder=" + backups + "\n" + c.settings);
        c.trouble();
        EXPECT_EQ(run(source), c.outcome) << c.what;
        const std::vector<std::string> messages = window.messages();
        const auto said = std::find_if(messages.begin(), messages.end(),
                                       [&c](const std::string& m) { return m.starts_with(c.begins); });
        ASSERT_NE(said, messages.end()) << c.what;
        EXPECT_NE(said->find(c.names), std::string::npos) << c.what << ": " << *said;
    }
}

TEST_F(RunTest, OldArchivesArePrunedOnlyAfterACompleteRun) {
    const std::string folder = backups + "/Projects";
    const auto old_archive = [&](int i) { return folder + "/Projects_20240301_" + std::to_string(i) + ".zip"; };
    const struct {
        const char* what;
        std::string keep;
        std::function<void()> trouble;
        RunOutcome outcome;
        std::size_t archives_left;  // of the three old ones and the new one
    } cases[] = {
        {"keep 2", "2", [] {}, RunOutcome::complete, 2},
        {"keep 1", "1", [] {}, RunOutcome::complete, 1},
        {"keep 0 keeps all", "0", [] {}, RunOutcome::complete, 4},
        {"no Keep keeps all", "", [] {}, RunOutcome::complete, 4},
        {"incomplete", "1",
         [this] { platform_.open_fails = [](const std::string& p) { return p.ends_with("a.txt"); }; },
         RunOutcome::incomplete, 4},
        {"failed", "1", [this] { platform_.close_fails = true; }, RunOutcome::failed, 3},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder);
        test::make_folder(folder);
        platform_.reset();
        for (int i = 1; i <= 3; ++i) make_old_archive(old_archive(i));
        platform_.now = [] { return int64_t{1709380800}; };
        platform_.date = [] { return platform::CalendarDate{2024, 3, 2}; };
        c.trouble();
        settings.write("Folder=" + backups + "\nKeep=" + c.keep + "\n");
        EXPECT_EQ(run(source), c.outcome) << c.what;
        EXPECT_EQ(test::list_tree(folder).size(), c.archives_left) << c.what;
        if (c.outcome == RunOutcome::complete) {
            EXPECT_TRUE(test::exists(expected_archive())) << c.what;
        }
    }
}

TEST_F(RunTest, KeepHoldsTheNewestRunsEvenWithinOneSecondOrWithTheClockSetBack) {
    // Runs within one second take the next seconds' names; a run that finds
    // a name before them freed by pruning must still come after them. A
    // clock set back names the new archive before the old ones: it stays.
    settings.write("Folder=" + backups + "\nKeep=2\n");
    const struct {
        int64_t now;
        platform::CalendarDate date;
        std::vector<std::string> left;  // after the run, the run's own last
    } runs[] = {
        {0x65E314C0, {2024, 3, 2}, {"20240302_65E314C0"}},
        {0x65E314C0, {2024, 3, 2}, {"20240302_65E314C0", "20240302_65E314C1"}},
        {0x65E314C0, {2024, 3, 2}, {"20240302_65E314C1", "20240302_65E314C2"}},
        {0x65E314C0, {2024, 3, 2}, {"20240302_65E314C2", "20240302_65E314C3"}},
        {0x65E314C0 - 86400, {2024, 3, 1}, {"20240302_65E314C3", "20240301_65E1C340"}},
    };
    for (const auto& r : runs) {
        const std::string what = "run at " + r.left.back();
        platform_.now = [now = r.now] { return now; };
        platform_.date = [date = r.date] { return date; };
        window.summaries.clear();
        ASSERT_EQ(run(source), RunOutcome::complete) << what;
        ASSERT_EQ(window.summaries.size(), 1u) << what;
        EXPECT_EQ(window.summaries[0].archive, backups + "/Projects/Projects_" + r.left.back() + ".zip") << what;
        EXPECT_TRUE(test::exists(window.summaries[0].archive)) << what;
        std::vector<std::string> left;
        for (const std::string& stamp : r.left) left.push_back("Projects_" + stamp + ".zip");
        std::sort(left.begin(), left.end());
        EXPECT_EQ(test::list_tree(backups + "/Projects"), left) << what;
    }
}

TEST_F(RunTest, AKeepThatIsNoCountIsRefusedBeforeAnythingIsCreated) {
    for (const std::string keep : {"-1", "10000", "two", "1 ", "0x10", "99999"}) {
        settings.write("Folder=" + backups + "\nKeep=" + keep + "\n");
        EXPECT_EQ(run(source), RunOutcome::failed) << keep;
        EXPECT_EQ(window.messages(), std::vector<std::string>{"Unknown Keep! Set Keep to how many archives to keep, "
                                                              "from 1 to 9999, to age to thin them out by age, or to "
                                                              "0 to keep them all."})
            << keep;
        EXPECT_TRUE(test::list_tree(backups).empty()) << keep;
    }
    settings.write("Folder=" + backups + "\nKeep=9999\n");
    EXPECT_EQ(run(source), RunOutcome::complete);
}

TEST_F(RunTest, TheArchiveIsReadBackBeforeItIsCalledDone) {
    const std::string unfinished = expected_archive() + ".partial";
    const struct {
        const char* what;
        std::string verify;
        // What the disk gives back: unchanged, damaged or unreadable.
        std::function<void(uint64_t position, uint8_t* bytes, int64_t& count)> disk;
        RunOutcome outcome;
        std::string message;  // the start of the message; "" for none
        bool checked;
    } cases[] = {
        {"intact", "", nullptr, RunOutcome::complete, "", true},
        {"Verify=0 reads nothing back", "0", [](uint64_t, uint8_t*, int64_t& count) { count = -1; },
         RunOutcome::complete, "", false},
        {"a typo leaves the check on", "no",
         [](uint64_t position, uint8_t* bytes, int64_t& count) {
             if (position == 0 && count > 40) bytes[40] ^= 0x20;
         },
         RunOutcome::failed, "The backup is damaged! Reading it back found ", true},
        {"damaged on the disk", "",
         [](uint64_t position, uint8_t* bytes, int64_t& count) {
             if (position == 0 && count > 40) bytes[40] ^= 0x20;
         },
         RunOutcome::failed, "The backup is damaged! Reading it back found ", true},
        {"unreadable", "", [](uint64_t, uint8_t*, int64_t& count) { count = -1; }, RunOutcome::failed,
         "The backup could not be read back to check it: the archive cannot be read. It is kept as " + unfinished,
         true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(backups + "/Projects");
        platform_.checked.clear();
        window.summaries.clear();
        platform_.check_read = c.disk;
        settings.write("Folder=" + backups + "\nVerify=" + c.verify + "\n");
        EXPECT_EQ(run(source), c.outcome) << c.what;
        EXPECT_EQ(!platform_.checked.empty(), c.checked) << c.what;
        if (c.message.empty()) {
            EXPECT_TRUE(window.messages().empty()) << c.what;
            EXPECT_TRUE(test::exists(expected_archive())) << c.what;
            continue;
        }
        // A damaged archive is kept under its unfinished name, and said to be so.
        ASSERT_EQ(window.messages().size(), 1u) << c.what;
        EXPECT_TRUE(window.messages()[0].starts_with(c.message)) << window.messages()[0];
        EXPECT_TRUE(window.messages()[0].ends_with(". It is kept as " + unfinished)) << window.messages()[0];
        EXPECT_TRUE(test::exists(unfinished)) << c.what;
        EXPECT_FALSE(test::exists(expected_archive())) << c.what;
        EXPECT_TRUE(window.summaries.empty()) << c.what;
    }
}

// Only a checked archive gets its final name; the whole one that an abort
// stopped the check of stays under the name that says it is not.
TEST_F(RunTest, AnAbortWhileCheckingKeepsTheWholeArchiveUnderItsUnfinishedName) {
    settings.write("Folder=" + backups + "\n");
    platform_.check_read = [this](uint64_t, uint8_t*, int64_t&) { window.request_abort(); };
    EXPECT_EQ(run(source), RunOutcome::aborted);
    EXPECT_EQ(
        window.messages(),
        std::vector<std::string>{
            "The backup was stopped while it was read back: it is kept, complete but not checked, as " + unfinished()});
    expect_kept_unfinished(3);
    EXPECT_TRUE(platform_.removed.empty());
    EXPECT_TRUE(platform_.renamed.empty());
}

TEST_F(RunTest, FolderAsTheSourcesParentNeverTakesInEarlierBackups) {
    // The archives then go into the source itself: Folder/Projects.
    settings.write("Folder=" + dir.path() + "\n");
    int64_t now = 1709380800;
    platform_.now = [&] { return now++; };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run(source), RunOutcome::complete) << i;
    const std::string third = source + "/Projects_20240302_65E314C2.zip";
    const auto a = test::read_archive(third);
    ASSERT_EQ(a.entries.size(), 3u);
    for (const auto& entry : a.entries) EXPECT_FALSE(entry.name.ends_with(".zip")) << entry.name;
}

// The reason is the system's, taken on whichever thread opened the file.
TEST_F(RunTest, AFileThatCannotBeOpenedIsReportedWithTheSystemsReason) {
    settings.write("Folder=" + backups + "\n");
    const struct {
        const char* threads;
        const char* what;
        std::function<bool(const std::string&)> open_fails;
        std::string reason;
    } cases[] = {
        {"1", "deleted after the listing",
         [](const std::string& path) {
             if (path.ends_with("/a.txt")) std::remove(path.c_str());
             return false;
         },
         "No such file or directory"},
        {"2", "deleted after the listing",
         [](const std::string& path) {
             if (path.ends_with("/a.txt")) std::remove(path.c_str());
             return false;
         },
         "No such file or directory"},
        {"1", "refused", [](const std::string& path) { return path.ends_with("/a.txt"); }, "Permission denied"},
        {"2", "refused", [](const std::string& path) { return path.ends_with("/a.txt"); }, "Permission denied"},
    };
    for (const auto& c : cases) {
        test::ScopedEnvironment threads("TOVIK_THREADS", c.threads);
        test::write_file(source + "/a.txt", "a");
        platform_.open_fails = c.open_fails;
        EXPECT_EQ(run(source), RunOutcome::incomplete) << c.what << ", threads " << c.threads;
        EXPECT_EQ(window.messages(), std::vector<std::string>{"1 file could not be backed up:\n" + source + "/a.txt: " +
                                                              c.reason + "\nThe archive holds everything else."})
            << c.what << ", threads " << c.threads;
        platform_.open_fails = nullptr;
    }
}

TEST_F(RunTest, LinksWhoseTargetIsGoneAndControlCharactersAreReportedReadably) {
    settings.write("Folder=" + backups + "\n");
    const std::string link = source + "/on-a-disk-not-mounted";
    ASSERT_EQ(::symlink("/nonexistent/disk/folder", link.c_str()), 0);
    const std::string odd = source + "/clear\x1b[2J\tscreen\xc2\x9b.txt";
    test::write_file(odd, "x");
    platform_.open_fails = [&](const std::string& path) { return path == odd; };
    EXPECT_EQ(run(source), RunOutcome::incomplete);
    EXPECT_EQ(window.messages(), std::vector<std::string>{"2 files could not be backed up:\n" + link +
                                                          ": the link's target does not exist\n" + source +
                                                          "/clear\\x1B[2J\\x09screen\\u009B.txt: Permission denied\n"
                                                          "The archive holds everything else."});
    EXPECT_EQ(test::read_archive(expected_archive()).entries.size(), 3u);
}

// The final name is no sign of a whole backup: an incomplete run's archive
// says so in its comment, which any reader shows, while a complete run's
// comment stays the one line it always was.
TEST_F(RunTest, TheArchiveSaysWhetherItsRunWasComplete) {
    settings.write("Folder=" + backups + "\n");
    const struct {
        const char* what;
        std::function<void()> prepare;
        std::string comment_after_origin;
    } cases[] = {
        {"complete", [] {}, ""},
        {"a file left out",
         [this] { platform_.open_fails = [](const std::string& path) { return path.ends_with("/a.txt"); }; },
         "\nIncomplete: 1 file left out."},
        {"a folder and a file left out",
         [this] {
             test::make_folder(source + "/locked");
             platform_.list_fails = [this](const std::string& folder) { return folder == source + "/locked"; };
             platform_.open_fails = [](const std::string& path) { return path.ends_with("/a.txt"); };
         },
         "\nIncomplete: 1 file and 1 folder left out."},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(backups + "/Projects");
        platform_.open_fails = nullptr;
        platform_.list_fails = nullptr;
        c.prepare();
        EXPECT_EQ(run(source), c.comment_after_origin.empty() ? RunOutcome::complete : RunOutcome::incomplete)
            << c.what;
        EXPECT_EQ(test::read_archive(expected_archive()).comment, "Tovik Backup of " + source + c.comment_after_origin)
            << c.what;
        EXPECT_TRUE(test::unzip_accepts(expected_archive())) << c.what;
        const auto newest = newest_archive(platform_, backup_identity(backups, source));
        ASSERT_TRUE(newest.has_value()) << c.what;
        EXPECT_EQ(newest->path, expected_archive()) << c.what;
        EXPECT_EQ(newest->complete, c.comment_after_origin.empty()) << c.what;
    }
}

// An incomplete backup is a backup: after the list of what it lacks, the
// summary says what it holds and where, so that the user can open it.
TEST_F(RunTest, AnIncompleteRunShowsTheSummaryAfterTheList) {
    settings.write("Folder=" + backups + "\n");
    platform_.open_fails = [](const std::string& path) { return path.ends_with("/a.txt"); };
    EXPECT_EQ(run(source), RunOutcome::incomplete);
    std::vector<std::string> order;
    for (const WindowCall& call : window.calls) {
        if (call.what != "step") order.push_back(call.what);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"begin", "message", "summary", "finished"}));
    ASSERT_EQ(window.summaries.size(), 1u);
    EXPECT_EQ(window.summaries[0].archive, expected_archive());
    EXPECT_EQ(window.summaries[0].files, 2u);
    EXPECT_EQ(window.summaries[0].left_out, "1 file");
    EXPECT_TRUE(summary_text(window.summaries[0]).ends_with("; 1 file could not be backed up"));
}

// What could not be read, when it is all there is, makes no archive: the
// run fails and says so, rather than promising "everything else".
TEST_F(RunTest, WhenNothingCouldBeReadNoArchiveIsMadeAndTheRunFails) {
    settings.write("Folder=" + backups + "\nExclude=.txt;.dat\n");
    const std::string link = source + "/gone";
    ASSERT_EQ(::symlink("/nonexistent/target", link.c_str()), 0);
    const struct {
        const char* what;
        std::function<bool(const std::string&)> list_fails;
        std::string message;
    } cases[] = {
        {"the folder cannot be listed", [this](const std::string& folder) { return folder == source; },
         "1 folder could not be backed up:\n" + source +
             ": the folder could not be read\nNothing else was found to back up, so no archive was made."},
        {"a dangling link is all that is left", nullptr,
         "1 file could not be backed up:\n" + link +
             ": the link's target does not exist\nNothing else was found to back up, so no archive was made."},
    };
    for (const auto& c : cases) {
        platform_.list_fails = c.list_fails;
        EXPECT_EQ(run(source), RunOutcome::failed) << c.what;
        EXPECT_EQ(window.messages(), std::vector<std::string>{c.message}) << c.what;
        EXPECT_TRUE(window.summaries.empty()) << c.what;
        EXPECT_FALSE(test::exists(backups + "/Projects")) << c.what;
    }
}

// A dangling link that the settings leave out either way is the user's
// choice, not something that could not be backed up.
TEST_F(RunTest, ADanglingLinkTheSettingsLeaveOutIsNotReported) {
    const struct {
        const char* what;
        std::string settings;
        std::string link;
        bool reported;
    } cases[] = {
        {"an excluded extension", "Exclude=.tmp\n", "scratch.tmp", false},
        {"an extension Include does not take", "Include=.txt;.dat\n", "photo.jpg", false},
        {"a name in ExcludeFolders", "ExcludeFolders=node_modules\n", "node_modules", false},
        // It may be a folder, whose files Include would take.
        {"no extension with Include", "Include=.txt;.dat\n", "Photos", true},
        {"no filter", "", "scratch.tmp", true},
    };
    for (const auto& c : cases) {
        const std::string link = source + "/" + c.link;
        ASSERT_EQ(::symlink("/nonexistent/target", link.c_str()), 0) << c.what;
        settings.write("Folder=" + backups + "\n" + c.settings);
        EXPECT_EQ(run(source), c.reported ? RunOutcome::incomplete : RunOutcome::complete) << c.what;
        EXPECT_EQ(window.messages().size(), c.reported ? 1u : 0u) << c.what;
        std::filesystem::remove(link);
        std::filesystem::remove_all(backups + "/Projects");
    }
}

// The time a settings window stays open before the backup is not the
// backup's: the summary counts from when the settings are read.
TEST_F(RunTest, TheSummaryCountsTheBackupsTimeNotTheSettingsWindows) {
    settings.write("Folder=default\n");
    auto clock = std::chrono::steady_clock::time_point{};
    platform_.steady_clock = [&] { return clock; };
    window.on_ask = [&] {
        clock += std::chrono::seconds(20);
        settings.write("Folder=" + backups + "\n");
        return SettingsAnswer::saved;
    };
    window.on_call = [&](const WindowCall& call) {
        if (call.what == "step") clock += std::chrono::milliseconds(500);
    };
    EXPECT_EQ(run(source), RunOutcome::complete);
    ASSERT_EQ(window.summaries.size(), 1u);
    EXPECT_DOUBLE_EQ(window.summaries[0].seconds, 1.5);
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
    EXPECT_EQ(window.messages(),
              std::vector<std::string>{"Cannot create the backup file " + unfinished() + ": Not a directory"});
    EXPECT_EQ(platform_.created.size(), 1u);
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
    EXPECT_EQ(platform_.removed,
              std::vector<std::string>{backups + "/Projects/Projects_20240302_65E314C1.zip.partial"});
    EXPECT_FALSE(test::exists(platform_.removed[0]));
}

// A repeat run takes the unchanged files' entries over from the last
// archive, says how many, and writes the archive that compressing them all
// again writes; a file changed since is compressed.
TEST_F(RunTest, ARepeatRunTakesOverWhatIsUnchangedAndWritesTheSameArchive) {
    settings.write("Folder=" + backups + "\n");
    // Reading a file moves its access time once after each change
    // (relatime), which its entry records: the runs compared byte for byte
    // below would otherwise differ whenever that move crosses a second.
    platform_.file_info = [](platform::FileInfo& info) { info.access_time = info.write_time; };
    ASSERT_EQ(run(source), RunOutcome::complete);
    EXPECT_EQ(window.summaries.back().unchanged, 0u);
    test::write_file(source + "/b.dat", "changed since");

    int64_t now = 1709380801;
    platform_.now = [&now] { return now; };
    ASSERT_EQ(run(source), RunOutcome::complete);
    const std::string repeat = window.summaries.back().archive;
    EXPECT_EQ(window.summaries.back().unchanged, 2u);
    EXPECT_NE(summary_text(window.summaries.back()).find(", 2 unchanged since the last backup)"), std::string::npos);

    // Without an earlier archive to take from, the same files make the
    // same archive.
    const std::string folder = backups + "/Projects";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::filesystem::rename(entry.path(), dir / ("aside-" + entry.path().filename().string()));
    }
    now = 1709380802;
    ASSERT_EQ(run(source), RunOutcome::complete);
    EXPECT_EQ(window.summaries.back().unchanged, 0u);
    EXPECT_TRUE(test::read_file(window.summaries.back().archive) ==
                test::read_file(dir / ("aside-" + std::filesystem::path(repeat).filename().string())));
}

// An abort among entries taken over leaves no archive of that run, and the
// earlier one as it was.
TEST_F(RunTest, AnAbortAmongEntriesTakenOverLeavesNoArchive) {
    settings.write("Folder=" + backups + "\n");
    ASSERT_EQ(run(source), RunOutcome::complete);
    const std::string before = test::read_file(expected_archive());
    platform_.now = [] { return int64_t{1709380801}; };
    int steps = 0;
    window.on_call = [&](const WindowCall& call) {
        if (call.what == "step" && ++steps == 2) window.request_abort();
    };
    EXPECT_EQ(run(source), RunOutcome::aborted);
    EXPECT_EQ(test::list_tree(backups), std::vector<std::string>{"Projects/Projects_20240302_65E314C0.zip"});
    EXPECT_TRUE(test::read_file(expected_archive()) == before);
}

TEST_F(RunTest, AbortStopsInsideAFile) {
    settings.write("Folder=" + backups + "\n");
    const std::string big = dir / "Big";
    test::make_folder(big);
    test::write_file(big + "/huge.bin", std::string(64 << 20, 'x'));
    int reads = 0;
    platform_.read_override = [&](uint8_t*, uint32_t) -> int64_t {
        if (++reads == 2) window.request_abort();
        return -2;
    };
    EXPECT_EQ(run(big), RunOutcome::aborted);
    EXPECT_LE(reads, 3);  // the read after the abort is never made
    EXPECT_EQ(platform_.removed.size(), 1u);
    EXPECT_TRUE(test::list_tree(backups).empty());
}

TEST_F(RunTest, ASecondInterruptEndsTheProcessAndDeletesTheUnfinishedArchive) {
    settings.write("Folder=" + backups + "\n");
    const test::ScopedEnvironment one_thread("TOVIK_THREADS", "1");
    // Both interrupts come while the run waits in a read (a slow disk): the
    // first abort cannot take effect before the read returns.
    platform_.read_override = [this](uint8_t*, uint32_t) -> int64_t {
        interrupt_run(window);
        interrupt_run(window);
        return -2;
    };
    EXPECT_EXIT(run_backup(platform::current(), source, window), ::testing::ExitedWithCode(130), "");
    // The run got as far as its unfinished archive, and it is gone.
    EXPECT_TRUE(test::exists(backups + "/Projects"));
    EXPECT_EQ(test::list_tree(backups), std::vector<std::string>{});
}

// Once the archive is complete, a second interrupt still ends the process
// at once, but leaves the archive: only an unfinished one is deleted.
TEST_F(RunTest, ASecondInterruptWhileCheckingKeepsTheCompleteArchive) {
    settings.write("Folder=" + backups + "\n");
    platform_.check_read = [this](uint64_t, uint8_t*, int64_t&) {
        interrupt_run(window);
        interrupt_run(window);
    };
    EXPECT_EXIT(run_backup(platform::current(), source, window), ::testing::ExitedWithCode(130), "");
    ASSERT_TRUE(test::exists(unfinished()));
    EXPECT_EQ(test::read_archive(unfinished()).entries.size(), 3u);
    EXPECT_TRUE(test::unzip_accepts(unfinished()));
}

// An archive with its final name is the user's: an interrupt after the
// rename only skips what is left (pruning), whenever it comes, and the
// summary says so.
TEST_F(RunTest, AnInterruptAfterTheArchiveIsNamedKeepsItAndEveryOldOne) {
    const std::string old = backups + "/Projects/Projects_20240301_1.zip";
    const struct {
        const char* what;
        std::string keep;
        // When the interrupt comes: at the sync of the archive's folder
        // (just after the rename), or while the summary is shown.
        const char* when;
        bool says_pruning_skipped;
    } cases[] = {
        {"Keep, just after the rename", "1", "sync", true},
        {"no Keep, just after the rename", "", "sync", false},
        {"Keep, while the summary is shown", "1", "summary", false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(backups + "/Projects");
        make_old_archive(old);
        settings.write("Folder=" + backups + "\nVerify=0\nKeep=" + c.keep + "\n");
        test::RecordingWindow interrupted;  // an abort is for good: a window of its own each time
        platform_.sync_fails = [&](const std::string& path) {
            if (std::string(c.when) == "sync" && path == backups + "/Projects/") interrupt_run(interrupted);
            return false;
        };
        interrupted.on_call = [&](const WindowCall& call) {
            if (std::string(c.when) == "summary" && call.what == "summary") interrupt_run(interrupted);
        };
        EXPECT_EQ(run_backup(platform::current(), source, interrupted), RunOutcome::aborted) << c.what;
        EXPECT_TRUE(test::unzip_accepts(expected_archive())) << c.what;
        // Pruning ran only where the interrupt came after it.
        EXPECT_EQ(test::exists(old), c.keep.empty() || std::string(c.when) == "sync") << c.what;
        ASSERT_EQ(interrupted.summaries.size(), 1u) << c.what;
        EXPECT_EQ(interrupted.summaries[0].pruning_skipped, c.says_pruning_skipped) << c.what;
        EXPECT_EQ(summary_text(interrupted.summaries[0]).ends_with("; stopped before old archives were deleted"),
                  c.says_pruning_skipped)
            << c.what;
        EXPECT_TRUE(platform_.removed.empty() || platform_.removed == std::vector<std::string>{old}) << c.what;
    }
}

// Runs of one backup side by side: one that started later may finish first.
// Its archive is newer than this run's and stays, whatever Keep says; the
// lock of the archive's folder is held while the archive is named and old
// ones are pruned.
TEST_F(RunTest, ARunNeverPrunesAnArchiveThatALaterRunMadeMeanwhile) {
    settings.write("Folder=" + backups + "\nKeep=1\n");
    const std::string old = backups + "/Projects/Projects_20240301_1.zip";
    make_old_archive(old);
    // While this run syncs its archive, a run started a second later
    // publishes its own.
    const std::string later = backups + "/Projects/Projects_20240302_65E314C1.zip";
    platform_.sync_fails = [&](const std::string& path) {
        if (path == unfinished()) make_old_archive(later);
        return false;
    };
    // The archive gets its name, and old ones go, only with the lock held.
    platform_.rename_fails = [&](const std::string&) {
        EXPECT_EQ(platform_.locked, std::vector<std::string>{backups + "/Projects"});
        EXPECT_EQ(platform_.unlocks, 0u);
        return false;
    };
    platform_.remove_fails = [&](const std::string&) {
        EXPECT_EQ(platform_.unlocks, 0u);
        return false;
    };
    EXPECT_EQ(run(source), RunOutcome::complete);
    EXPECT_EQ(platform_.unlocks, 1u);
    EXPECT_EQ(platform_.removed, std::vector<std::string>{old});
    EXPECT_TRUE(test::unzip_accepts(expected_archive()));
    EXPECT_TRUE(test::unzip_accepts(later));
}

// Two runs of one folder started at once (the schedule's and one by hand):
// the archives' folder that the other made between this run's look and its
// own attempt is written in, and left to that run.
TEST_F(RunTest, AnArchiveFolderAnotherRunMadeMeanwhileIsWrittenIn) {
    settings.write("Folder=" + backups + "\n");
    platform_.create_folder_fails = [](const std::string& path) {
        test::make_folder(path);
        return true;
    };
    EXPECT_EQ(run(source), RunOutcome::complete);
    EXPECT_TRUE(test::unzip_accepts(expected_archive()));
    // A failure that leaves no folder there is still one.
    std::filesystem::remove_all(backups + "/Projects");
    platform_.create_folder_fails = [](const std::string&) { return true; };
    EXPECT_EQ(run(source), RunOutcome::failed);
    EXPECT_EQ(window.messages(),
              std::vector<std::string>{"Cannot create the folder " + backups + "/Projects: Input/output error"});
}

// Another run holding the lock is waited for; a system without the lock
// still gets its backup.
TEST_F(RunTest, TheArchiveFoldersLockIsWaitedForOrDoneWithout) {
    for (const auto answer : {platform::LockResult::busy, platform::LockResult::unavailable}) {
        const bool busy = answer == platform::LockResult::busy;
        std::filesystem::remove_all(backups + "/Projects");
        settings.write("Folder=" + backups + "\nKeep=1\n");
        make_old_archive(backups + "/Projects/Projects_20240301_1.zip");
        platform_.locked.clear();
        platform_.pauses = 0;
        int attempts = 0;
        platform_.lock_answer = [&](const std::string&) {
            // Busy twice, then let go; unavailable for good.
            return ++attempts <= 2 || !busy ? answer : platform::LockResult::held;
        };
        EXPECT_EQ(run(source), RunOutcome::complete);
        EXPECT_EQ(attempts, busy ? 3 : 1);
        EXPECT_EQ(platform_.locked.size(), busy ? 1u : 0u);
        // Two waits for the lock, and the pause that shows the full bar.
        EXPECT_EQ(platform_.pauses, busy ? 3u : 1u);
        EXPECT_EQ(test::list_tree(backups + "/Projects"), std::vector<std::string>{"Projects_20240302_65E314C0.zip"});
    }
}

// Another process holding the lock for long (a stuck run, `flock` by
// hand): the wait is shown once it lasts, an abort ends it and deletes
// the archive, which never had its final name, and a wait of ten minutes
// ends the run with the archive kept under its unfinished name. The log
// says what happened.
TEST_F(RunTest, ALongWaitForTheArchiveFoldersLockIsShownAbortableAndBounded) {
    const std::string waiting = "Waiting for another backup of Projects to finish…";
    const struct {
        const char* what;
        int busy_seconds;  // how long the lock stays busy
        int abort_after;   // an abort after this many seconds of waiting; 0: none
        RunOutcome outcome;
        std::vector<std::string> messages;
        std::vector<std::string> left;  // in the backup folder
    } cases[] = {
        {"let go after a moment", 1, 0, RunOutcome::complete, {}, {"Projects/Projects_20240302_65E314C0.zip"}},
        {"let go after five minutes", 300, 0, RunOutcome::complete, {}, {"Projects/Projects_20240302_65E314C0.zip"}},
        {"aborted while waiting",
         3600,
         30,
         RunOutcome::aborted,
         {"The backup was stopped while it waited for another backup of Projects to finish, so it is deleted: " +
          unfinished()},
         {}},
        {"held for good",
         1 << 30,
         0,
         RunOutcome::failed,
         {"Cannot save the backup of Projects: another process has held its backup folder " + backups +
          "/Projects for 10 minutes. It is kept as " + unfinished()},
         {"Projects/Projects_20240302_65E314C0.zip.partial"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(backups + "/Projects");
        std::filesystem::remove_all(dir / "config/tovik-backup/runs.log");
        settings.write("Folder=" + backups + "\n");
        test::RecordingWindow stopped;  // an abort is for good: a window of its own each time
        auto clock = std::chrono::steady_clock::time_point{};
        platform_.steady_clock = [&] { return clock; };
        std::chrono::steady_clock::time_point began{};
        bool first = true;
        platform_.lock_answer = [&](const std::string&) {
            // Each attempt after the first comes a second later.
            if (first) began = clock;
            if (!first) clock += std::chrono::seconds(1);
            first = false;
            const auto waited = clock - began;
            if (c.abort_after != 0 && waited >= std::chrono::seconds(c.abort_after)) stopped.request_abort();
            return waited < std::chrono::seconds(c.busy_seconds) ? platform::LockResult::busy
                                                                 : platform::LockResult::held;
        };
        EXPECT_EQ(run_backup(platform::current(), source, stopped), c.outcome) << c.what;
        EXPECT_EQ(stopped.messages(), c.messages) << c.what;
        EXPECT_EQ(test::list_tree(backups), c.left) << c.what;
        // Shown once, after a moment, and never again once it is over.
        const auto shown = std::count(stopped.calls.begin(), stopped.calls.end(), WindowCall{"waiting", waiting, 0});
        EXPECT_EQ(shown, c.busy_seconds > 1 ? 1 : 0) << c.what;
        EXPECT_NE(stopped.status(), waiting) << c.what;
        const auto log = read_run_log(platform_);
        ASSERT_EQ(log.size(), 1u) << c.what;
        EXPECT_EQ(log[0].outcome, c.outcome) << c.what;
        EXPECT_EQ(log[0].archive, c.outcome == RunOutcome::complete ? expected_archive() : "") << c.what;
        EXPECT_EQ(log[0].message, c.messages.empty() ? "" : c.messages[0]) << c.what;
    }
}

// While the run waits for the lock, the archive is unfinished again: a
// second interrupt deletes it as it ends the process.
TEST_F(RunTest, ASecondInterruptWhileWaitingForTheLockDeletesTheArchive) {
    settings.write("Folder=" + backups + "\n");
    int attempts = 0;
    platform_.lock_answer = [&](const std::string&) {
        if (++attempts == 3) {
            interrupt_run(window);
            interrupt_run(window);
        }
        return platform::LockResult::busy;
    };
    EXPECT_EXIT(run_backup(platform::current(), source, window), ::testing::ExitedWithCode(130), "");
    EXPECT_EQ(test::list_tree(backups), std::vector<std::string>{});
}

// Where something that can never be the lock has its name (on Windows a
// folder, or a read-only file, called tovik-backup.lock), the run says so
// and goes on as where the system offers no lock.
TEST_F(RunTest, ALockThatCanNeverBeTakenIsToldAndDoneWithout) {
    settings.write("Folder=" + backups + "\n");
    int attempts = 0;
    platform_.lock_answer = [&](const std::string&) {
        ++attempts;
        return platform::LockResult::in_the_way;
    };
    EXPECT_EQ(run(source), RunOutcome::complete);
    EXPECT_EQ(attempts, 1);
    const std::string folder = backups + "/Projects";
    EXPECT_EQ(window.messages(),
              std::vector<std::string>{"Cannot lock the backup folder " + folder + ": " +
                                       platform::join_path(folder, platform::kFolderLockName) +
                                       " is in the way, and is no lock (a folder, or a file that refuses to be "
                                       "written or deleted). The backup goes on without the lock; remove it so that "
                                       "backups of this folder side by side wait for each other."});
    EXPECT_TRUE(test::unzip_accepts(expected_archive()));
}

// An abort that comes once the archive has its final name deletes nothing:
// the log has the archive, and what it is; one that comes before, however
// late, leaves no final name.
TEST_F(RunTest, TheLogSaysWhatALateAbortLeft) {
    const struct {
        const char* what;
        const char* when;  // the sync of the archive (before its name) or of its folder (after)
        RunOutcome logged;
    } cases[] = {
        {"before the name", "archive", RunOutcome::aborted},
        {"after the name", "folder", RunOutcome::complete},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(backups + "/Projects");
        std::filesystem::remove_all(dir / "config/tovik-backup/runs.log");
        settings.write("Folder=" + backups + "\nKeep=1\nVerify=0\n");
        test::RecordingWindow stopped;
        const bool before = std::string(c.when) == "archive";
        platform_.sync_fails = [&](const std::string& path) {
            if (path == (before ? unfinished() : backups + "/Projects/")) interrupt_run(stopped);
            return false;
        };
        EXPECT_EQ(run_backup(platform::current(), source, stopped), RunOutcome::aborted) << c.what;
        EXPECT_EQ(test::exists(expected_archive()), !before) << c.what;
        EXPECT_FALSE(test::exists(unfinished())) << c.what;
        const auto log = read_run_log(platform_);
        ASSERT_EQ(log.size(), 1u) << c.what;
        EXPECT_EQ(log[0].outcome, c.logged) << c.what;
        EXPECT_EQ(log[0].archive, before ? "" : expected_archive()) << c.what;
    }
}

// Two folders of one name share the archives' folder, never Keep's count.
TEST_F(RunTest, KeepNeverCountsTheArchivesOfAnotherFolderOfTheSameName) {
    settings.write("Folder=" + backups + "\nKeep=1\n");
    const std::string other = dir / "elsewhere/Projects";
    test::make_folder(dir / "elsewhere");
    test::make_folder(other);
    test::write_file(other + "/x.txt", "another folder of that name");
    int64_t now = 1709380800;
    platform_.now = [&] { return now++; };
    EXPECT_EQ(run(source), RunOutcome::complete);
    EXPECT_EQ(run(other), RunOutcome::complete);
    EXPECT_EQ(run(other), RunOutcome::complete);
    // The first run's only archive stays; the other folder keeps its newest.
    EXPECT_EQ(test::list_tree(backups + "/Projects"),
              (std::vector<std::string>{"Projects_20240302_65E314C0.zip", "Projects_20240302_65E314C2.zip"}));
    EXPECT_EQ(test::read_archive(backups + "/Projects/Projects_20240302_65E314C0.zip").comment,
              "Tovik Backup of " + source);
}

TEST_F(RunTest, AbortStopsCollectionAndCreatesNothing) {
    settings.write("Folder=" + backups + "\n");
    platform_.list_fails = [this](const std::string&) {
        window.request_abort();
        return false;
    };
    EXPECT_EQ(run(source), RunOutcome::aborted);
    EXPECT_FALSE(test::exists(backups + "/Projects"));
    EXPECT_TRUE(platform_.created.empty());
}

TEST_F(RunTest, AbortDeletesTheArchiveAndTheFolderOnlyWhenTheRunCreatedIt) {
    settings.write("Folder=" + backups + "\n");
    for (const bool folder_existed : {false, true}) {
        std::filesystem::remove_all(backups + "/Projects");
        if (folder_existed) test::make_folder(backups + "/Projects");
        platform_.removed.clear();
        test::RecordingWindow aborting;  // an abort is for good: a window of its own each time
        aborting.on_call = [&aborting](const WindowCall& call) {
            if (call.what == "step") aborting.request_abort();
        };
        EXPECT_EQ(run_backup(platform::current(), source, aborting), RunOutcome::aborted);
        EXPECT_EQ(aborting.steps(), 1);
        EXPECT_EQ(platform_.removed, std::vector<std::string>{expected_archive() + ".partial"});
        EXPECT_EQ(test::exists(backups + "/Projects"), folder_existed);
        if (folder_existed) {
            EXPECT_TRUE(test::list_tree(backups + "/Projects").empty());
        }
    }
}

TEST_F(RunTest, TheBarMovesByBytesAlsoInsideALargeFile) {
    settings.write("Folder=" + backups + "\n");
    const std::string tree = dir / "Mixed";
    test::make_folder(tree);
    for (int i = 0; i < 20; ++i) test::write_file(tree + "/small" + std::to_string(i) + ".txt", std::string(100, 'x'));
    test::write_file(tree + "/large.bin", std::string(8 << 20, 'y'));
    // Where the bar stands at each read of a source, one thread reading.
    const test::ScopedEnvironment one_thread("TOVIK_THREADS", "1");
    std::vector<uint32_t> positions;
    platform_.read_override = [&](uint8_t*, uint32_t) -> int64_t {
        positions.push_back(bar_position(window.snapshot(), 1000));
        return -2;
    };
    EXPECT_EQ(run(tree), RunOutcome::complete);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    // The large file is nearly all of the bytes: the bar crosses the middle
    // while it is read, not in one step when it is done.
    EXPECT_TRUE(std::any_of(positions.begin(), positions.end(), [](uint32_t p) { return p > 300 && p < 700; }));
    EXPECT_EQ(bar_position(window.snapshot(), 1000), 1000u);
    EXPECT_EQ(window.snapshot().files_done, 21u);
}


// A disk of `capacity` bytes that holds the backups and nothing else: what
// the run deletes or writes there changes what is free.
class RoomRunTest : public RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        platform_.run_log = dir / "runs.log";
        platform_.free_bytes = [this](const std::string&) -> std::optional<uint64_t> {
            uint64_t used = 0;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(backups)) {
                if (entry.is_regular_file()) used += entry.file_size();
            }
            return used < capacity ? capacity - used : 0;
        };
    }
    // What the run needs for the three files of the source, as a first run.
    uint64_t needed() const {
        uint64_t bytes = 0;
        uint64_t path_bytes = 0;
        for (const char* f : {"/a.txt", "/b.dat", "/sub/c.txt"}) {
            bytes += std::filesystem::file_size(source + f);
            path_bytes += (source + f).size();
        }
        return room_needed(archive_size_bound(3, bytes, path_bytes));
    }
    // An old archive of the source whose entry holds `bytes` random bytes.
    uint64_t make_large_old_archive(const std::string& path, std::size_t bytes) const {
        test::make_folder(std::filesystem::path(path).parent_path());
        std::string content(bytes, '\0');
        uint64_t state = 0x9E3779B97F4A7C15u ^ path.size();
        for (char& byte : content) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            byte = static_cast<char>(state);
        }
        const std::string filler = dir / "filler.bin";
        test::write_file(filler, content);
        std::unique_ptr<Archive> archive = test::create_archive(path.c_str(), "");
        EXPECT_NE(archive, nullptr);
        EXPECT_EQ(archive->add((source + "/filler.bin").substr(1), filler), ArchiveResult::ok);
        EXPECT_TRUE(archive->set_comment(origin_comment(source)));
        EXPECT_EQ(archive->close(), ArchiveResult::ok);
        return std::filesystem::file_size(path);
    }
    std::string old_archive(int second) const {
        return backups + "/Projects/Projects_20240301_" + std::to_string(second) + ".zip";
    }
    std::string refusal(uint64_t free, const std::string& advice) const {
        return "The backup of Projects needs about " + size_text(needed()) + ", and " + backups + " has " +
               size_text(free) + " free" + advice;
    }
    std::string last_logged_message() {
        const auto log = read_run_log(platform_);
        return log.empty() ? std::string("no log") : log.back().message;
    }

    uint64_t capacity = 0;
};

TEST_F(RoomRunTest, ARunThatCannotFitIsRefusedBeforeAnythingIsWritten) {
    const uint64_t old_size = 300'000;
    const struct {
        const char* what;
        std::string keep;
        int old_archives;
        int64_t short_by;  // what the run lacks with every archive that may go deleted
        std::string advice;
    } cases[] = {
        {"a first run, keeping all", "", 0, 1, ". Free some space, or set Keep to delete old backups."},
        // Both archives could go by Keep, but the newer is the newest
        // complete one, and the older is not enough: neither goes.
        {"old archives that cannot make room enough", "Keep=1\n", 2, 10,
         ", " + size_text(needed() - 10) +
             " with every old backup of Projects deleted that may go to make room (the "
             "newest complete backup always stays). Free some space."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(backups);
        test::make_folder(backups);
        settings.write("Folder=" + backups + "\n" + c.keep);
        std::vector<std::string> old;
        uint64_t old_bytes = 0;
        for (int i = 1; i <= c.old_archives; ++i) {
            old.push_back(old_archive(i));
            old_bytes += make_large_old_archive(old.back(), old_size);
        }
        const uint64_t freeable = c.old_archives == 0 ? 0 : std::filesystem::file_size(old.front());
        capacity = old_bytes + needed() - freeable - c.short_by;
        const uint64_t free = capacity - old_bytes;
        platform_.created.clear();
        platform_.removed.clear();
        EXPECT_EQ(run(source), RunOutcome::failed);
        EXPECT_EQ(window.messages(), std::vector<std::string>{refusal(free, c.advice)});
        EXPECT_EQ(last_logged_message(), refusal(free, c.advice));
        // Nothing written, nothing deleted, not even a folder made.
        EXPECT_TRUE(platform_.created.empty());
        EXPECT_TRUE(platform_.removed.empty());
        std::vector<std::string> left;
        for (const std::string& path : old)
            left.push_back("Projects/" + std::filesystem::path(path).filename().string());
        EXPECT_EQ(test::list_tree(backups), left);
    }
}

TEST_F(RoomRunTest, AShortDiskIsMadeRoomOnFromTheOldestArchivesThatMayGoUnderTheFoldersLock) {
    // Keep=3 lets the oldest go at the end of the run anyway; the second
    // oldest must go as well, beyond what Keep would delete; the newest,
    // complete, always stays.
    settings.write("Folder=" + backups + "\nKeep=3\n");
    std::vector<uint64_t> sizes;
    for (int i = 1; i <= 3; ++i) sizes.push_back(make_large_old_archive(old_archive(i), 300'000 + 1000 * i));
    const uint64_t needed_now = needed();
    capacity = needed_now + sizes[2] + sizes[1] / 2;
    const uint64_t free = capacity - sizes[0] - sizes[1] - sizes[2];
    // Each deletion is made with the archive folder's lock held.
    std::vector<std::string> events;
    platform_.lock_answer = [&](const std::string& folder) {
        events.push_back("lock " + folder);
        return platform::LockResult::held;
    };
    platform_.remove_fails = [&](const std::string& path) {
        events.push_back("remove " + path);
        return false;
    };
    ASSERT_EQ(run(source), RunOutcome::complete);
    const std::string said = "Deleted 2 old backups of Projects to make room: " + old_archive(1) + ", " +
                             old_archive(2) + ". The backup needs about " + size_text(needed_now) + ", and " + backups +
                             " had " + size_text(free) + " free.";
    ASSERT_FALSE(window.messages().empty());
    EXPECT_EQ(window.messages().front(), said);
    EXPECT_EQ(last_logged_message(), said);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3),
              (std::vector<std::string>{"lock " + backups + "/Projects", "remove " + old_archive(1),
                                        "remove " + old_archive(2)}));
    EXPECT_EQ(test::list_tree(backups + "/Projects"),
              (std::vector<std::string>{"Projects_20240301_3.zip", "Projects_20240302_65E314C0.zip"}));
    EXPECT_EQ(test::read_archive(expected_archive()).entries.size(), 3u);
}

// Making room waits for the archive folder's lock as publishing does: an
// abort, or a lock held for good, ends the run with nothing deleted and
// nothing written.
TEST_F(RoomRunTest, AWaitForTheLockBeforeMakingRoomIsAbortableAndBounded) {
    for (const bool abort : {true, false}) {
        SCOPED_TRACE(abort ? "aborted" : "held for good");
        std::filesystem::remove_all(backups + "/Projects");
        settings.write("Folder=" + backups + "\nKeep=3\n");
        std::vector<uint64_t> sizes;
        for (int i = 1; i <= 3; ++i) sizes.push_back(make_large_old_archive(old_archive(i), 300'000 + 1000 * i));
        capacity = needed() + sizes[2] + sizes[1] / 2;
        const std::vector<std::string> before = test::list_tree(backups);
        test::RecordingWindow stopped;
        auto clock = std::chrono::steady_clock::time_point{};
        platform_.steady_clock = [&] { return clock; };
        platform_.lock_answer = [&](const std::string&) {
            clock += std::chrono::seconds(1);
            if (abort && clock.time_since_epoch() >= std::chrono::seconds(30)) stopped.request_abort();
            return platform::LockResult::busy;
        };
        const RunOutcome outcome = run_backup(platform::current(), source, stopped);
        EXPECT_EQ(outcome, abort ? RunOutcome::aborted : RunOutcome::failed);
        EXPECT_EQ(test::list_tree(backups), before);
        const std::vector<WindowCall> waits{{"waiting", "Waiting for another backup of Projects to finish…", 0}};
        EXPECT_EQ(std::count(stopped.calls.begin(), stopped.calls.end(), waits[0]), 1);
        if (!abort) {
            EXPECT_EQ(stopped.messages(),
                      (std::vector<std::string>{"Cannot make room for the backup of Projects: another process has held "
                                                "its backup folder " +
                                                backups + "/Projects for 10 minutes."}));
        }
    }
}

TEST_F(RoomRunTest, ARunThatMeetsAFullDiskLeavesNothingOfItsArchiveAndSaysSo) {
    // The estimate let it begin; the disk fills after the first file,
    // which is not kept either.
    capacity = uint64_t{1} << 40;
    sort_listing();
    const test::ScopedEnvironment one_thread("TOVIK_THREADS", "1");
    for (const auto& [keep, advice] :
         {std::pair{"", "Free some space, or set Keep to delete old backups."}, {"Keep=2\n", "Free some space."}}) {
        SCOPED_TRACE(keep);
        settings.write("Folder=" + backups + "\n" + keep);
        std::filesystem::remove_all(backups + "/Projects");
        bool fail_next_write = false;
        platform_.open_fails = [&](const std::string& path) {
            fail_next_write = path.ends_with("/a.txt");
            return false;
        };
        platform_.write_limit = [&](uint32_t count) { return std::exchange(fail_next_write, false) ? 0u : count; };
        platform_.write_error = platform::WriteError::disk_full;
        EXPECT_EQ(run(source), RunOutcome::failed);
        std::string deleted = kUnfinishedDeleted;
        deleted.replace(deleted.find("Free some space"), std::string::npos, advice);
        const std::string said = cannot_write("the disk that holds the backup folder is full.") + "\n" + deleted;
        EXPECT_EQ(window.messages(), std::vector<std::string>{said});
        expect_kept_unfinished(0);
        EXPECT_EQ(last_logged_message(), said);
    }
}


}  // namespace
}  // namespace tovik
