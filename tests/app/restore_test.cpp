#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/archive_name.h"
#include "app/restore.h"
#include "app/restore_command.h"
#include "tests/support/test_archive.h"
#include "tests/support/test_platform.h"
#include "zip/archive.h"

namespace tovik {
namespace {

struct NameCase {
    const char* stored;
    bool windows;
    const char* path;     // restored as, when not refused
    const char* refused;  // the beginning of the reason
};

TEST(RestoreNames, StoredNamesMapBelowTheFolderOrAreRefusedWithTheReason) {
    const NameCase cases[] = {
        {"home/me/Files/a.txt", false, "a.txt", ""},
        {"home/me/Files/sub dir/-b", false, "sub dir/-b", ""},
        {"home/me/Files/folder/", false, "folder", ""},
        {"home/me/Files/back\\slash", false, "back\\slash", ""},
        {"home/me/Files/C:x", false, "C:x", ""},
        {"home/me/Files/../x", false, "", "the name reaches outside"},
        {"home/me/Files/a/../../x", false, "", "the name reaches outside"},
        {"home/me/Files/./x", false, "", "the name has a \".\" part"},
        {"home/me/Files/a//x", false, "", "the name has an empty part"},
        {"home/me/Files//etc/passwd", false, "", "the name is an absolute path"},
        {"/etc/passwd", false, "", "the entry is not below"},
        {"home/me/Other/x", false, "", "the entry is not below"},
        {"home/me/Files/", false, "", "the entry is not below"},
        {"home/me/Files/a.txt", true, "a.txt", ""},
        {"home/me/Files/a\\..\\..\\x", true, "", "the name reaches outside"},
        {"home/me/Files/back\\slash", true, "", "the name holds a backslash"},
        {"home/me/Files/C:/x", true, "", "the name is an absolute path"},
        {"home/me/Files/a.txt:stream", true, "", "the name holds a ':'"},
        {"home/me/Files/CON", true, "", "the name is a device's"},
        {"home/me/Files/sub/nul.txt", true, "", "the name is a device's"},
        {"home/me/Files/COM1", true, "", "the name is a device's"},
        {"home/me/Files/lpt9.log", true, "", "the name is a device's"},
        {"home/me/Files/CONSOLE", true, "CONSOLE", ""},
        {"home/me/Files/trailing.", true, "", "Windows cannot hold a name that ends"},
        {"home/me/Files/what?", true, "", "the name holds a '?'"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.stored);
        const MappedName mapped = map_entry_name(c.stored, "home/me/Files/", NameRules{c.windows, c.windows});
        EXPECT_EQ(mapped.path, c.path);
        EXPECT_EQ(mapped.refused.substr(0, std::string_view(c.refused).size()), c.refused);
        EXPECT_EQ(mapped.refused.empty(), std::string_view(c.refused).empty());
    }
}

TEST(RestoreNames, ThePrefixIsHowEitherSystemStoresTheFolder) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/me/Files", "home/me/Files/"},
        {"/home/me/Files/", "home/me/Files/"},
        {"/", ""},
        {"C:\\Users\\me", "C:/Users/me/"},
        {"C:\\", "C:/"},
        {"\\\\server\\share", "//server/share/"},
    };
    for (const auto& [folder, prefix] : cases) EXPECT_EQ(entry_prefix_of(folder), prefix) << folder;
}

TEST(RestoreNames, AKeptCopyIsNamedAfterTheBackupsTime) {
    const platform::LocalTime t{{2026, 12, 15}, 14, 2};
    EXPECT_EQ(kept_both_name("name.ext", t), "name (restored 2026-12-15 14.02).ext");
    EXPECT_EQ(kept_both_name("archive.tar.gz", t), "archive.tar (restored 2026-12-15 14.02).gz");
    EXPECT_EQ(kept_both_name(".profile", t), ".profile (restored 2026-12-15 14.02)");
    EXPECT_EQ(kept_both_name("Makefile", t, 2), "Makefile (restored 2026-12-15 14.02 2)");
}

TEST(RestoreNames, BackupTimesAreToldApart) {
    const platform::LocalTime now{{2024, 12, 11}, 18, 0};
    EXPECT_EQ(backup_time_text({{2024, 12, 11}, 14, 2}, now), "today at 14:02");
    EXPECT_EQ(backup_time_text({{2024, 12, 10}, 9, 15}, now), "yesterday at 09:15");
    EXPECT_EQ(backup_time_text({{2024, 12, 9}, 9, 15}, now), "Monday 9 December at 09:15");
    EXPECT_EQ(backup_time_text({{2023, 12, 9}, 9, 15}, now), "Saturday 9 December 2023 at 09:15");
}

TEST(RestoreCommandLine, ParsesListAndRestoreAndRefusesTheRest) {
    struct Case {
        std::vector<std::string> args;
        RestoreCommand::Kind kind;
        bool wrong;
    };
    using K = RestoreCommand::Kind;
    const Case cases[] = {
        {{"/some/folder"}, K::none, false},
        {{"--list", "a.zip"}, K::list, false},
        {{"--list"}, K::list, true},
        {{"--list", "a.zip", "x"}, K::list, true},
        {{"--restore", "a.zip", "--to", "t", "--replace", "--", "--x", "y"}, K::restore, false},
        {{"--restore", "a.zip", "--to"}, K::restore, true},
        {{"--restore", "a.zip", "--force"}, K::restore, true},
    };
    for (const Case& c : cases) {
        const RestoreCommand command = parse_restore_command(c.args);
        EXPECT_EQ(command.kind, c.kind) << c.args[0];
        EXPECT_EQ(!command.error.empty(), c.wrong) << c.args.size();
    }
    const RestoreCommand full = parse_restore_command(
        {"--restore", "a.zip", "--to", "t", "--replace", "--", "--x", "y"});
    EXPECT_EQ(full.to, "t");
    EXPECT_TRUE(full.replace);
    EXPECT_EQ(full.paths, (std::vector<std::string>{"--x", "y"}));
}

// A backup of `src` written as a run writes it: each file under its path,
// the comment naming the folder.
std::string back_up(const test::TempDir& dir, const std::string& src, const std::vector<std::string>& names,
                    const std::string& archive_name) {
    const std::string path = dir / archive_name;
    auto archive = test::create_archive(path, nullptr);
    EXPECT_NE(archive, nullptr);
    for (const std::string& name : names)
        EXPECT_EQ(archive->add(test::backed_up_name(src + "/" + name), src + "/" + name), ArchiveResult::ok);
    archive->set_comment(origin_comment(src));
    EXPECT_EQ(archive->close(), ArchiveResult::ok);
    return path;
}

class RestoreRun : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string src = dir / "src";
    std::string target = dir / "target";
    std::vector<std::string> names{"a.txt", "b.txt", "sub/c.txt", "sub/deeper/d.txt"};

    void SetUp() override {
        for (const char* folder : {"", "/sub", "/sub/deeper", "/many"}) test::make_folder(src + folder);
        for (const std::string& name : names) test::write_file(src + "/" + name, "content of " + name);
    }
};

TEST_F(RestoreRun, AConflictAnsweredForAllIsAskedOnce) {
    const std::string archive = back_up(dir, src, names, "src_20241209_6756B2C4.zip");
    for (const std::string& name : names) test::write_file(src + "/" + name, "changed " + name);
    int asked = 0;
    RestoreRequest request;
    request.archive = archive;
    request.ask = [&](const RestoreConflict& conflict) {
        ++asked;
        EXPECT_EQ(conflict.path, "a.txt");
        EXPECT_EQ(conflict.target, src + "/a.txt");
        return ConflictAnswer{ConflictChoice::skip, true};
    };
    test::TestPlatform os;
    const RestoreSummary summary = restore_backup(os, request);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(summary.skipped.size(), 4u);
    EXPECT_EQ(summary.outcome, RestoreOutcome::partly);
    EXPECT_EQ(test::read_file(src + "/a.txt"), "changed a.txt");
    EXPECT_EQ(test::list_tree(src).size(), 4u);
}

TEST_F(RestoreRun, AbortLeavesWholeFilesOnlyAndSaysWhatWasRestored) {
    const std::string archive = back_up(dir, src, names, "src_20241209_6756B2C4.zip");
    std::atomic<bool> abort{false};
    RestoreRequest request;
    request.archive = archive;
    request.target = target;
    request.threads = 1;
    request.abort = &abort;
    // Abort pressed while the second file is written (one write each).
    test::TestPlatform os;
    std::atomic<int> writes{0};
    os.write_fails = [&](uint64_t, uint32_t) {
        if (++writes == 2) abort = true;
        return false;
    };
    // From then on the progress says that the restore stops, not how far
    // it has come.
    std::string last_status;
    request.progress = [&](const RestoreProgress& progress) { last_status = restore_status_text(progress); };
    const RestoreSummary summary = restore_backup(os, request);
    EXPECT_EQ(last_status, "Stopping\xE2\x80\xA6");
    ASSERT_EQ(summary.outcome, RestoreOutcome::aborted);
    ASSERT_EQ(summary.restored.size(), 1u);
    const std::vector<std::string> tree = test::list_tree(target);
    EXPECT_EQ(tree.size(), summary.restored.size());
    for (const RestoredFile& file : summary.restored) {
        EXPECT_EQ(test::read_file(file.written), "content of " + file.path);
    }
    for (const std::string& name : tree) EXPECT_EQ(name.find(".tovik-restore"), std::string::npos) << name;
}

TEST_F(RestoreRun, AFailedWriteIsNamedAndLeavesNoFile) {
    const std::string archive = back_up(dir, src, names, "src_20241209_6756B2C4.zip");
    test::TestPlatform os;
    os.write_fails = [](uint64_t, uint32_t) { return true; };
    RestoreRequest request;
    request.archive = archive;
    request.target = target;
    const RestoreSummary summary = restore_backup(os, request);
    EXPECT_EQ(summary.outcome, RestoreOutcome::partly);
    EXPECT_EQ(summary.failed.size(), 4u);
    EXPECT_EQ(summary.failed[0].reason.rfind("it cannot be written: ", 0), 0u) << summary.failed[0].reason;
    EXPECT_TRUE(test::list_tree(target).empty());
}

TEST_F(RestoreRun, ThreadsSideBySideRestoreEveryFile) {
    for (int i = 0; i < 40; ++i) {
        names.push_back("many/f" + std::to_string(i));
        test::write_file(src + "/" + names.back(), std::string(10000 + i, static_cast<char>('a' + i % 26)));
    }
    const std::string archive = back_up(dir, src, names, "src_20241209_6756B2C4.zip");
    RestoreRequest request;
    request.archive = archive;
    request.target = target;
    request.threads = 4;
    uint64_t last_bytes = 0;
    request.progress = [&](const RestoreProgress& progress) {
        EXPECT_GE(progress.bytes_done, last_bytes);
        last_bytes = progress.bytes_done;
    };
    test::TestPlatform os;
    const RestoreSummary summary = restore_backup(os, request);
    EXPECT_EQ(summary.outcome, RestoreOutcome::restored) << restore_summary_text(summary);
    EXPECT_EQ(summary.restored.size(), names.size());
    for (const std::string& name : names)
        EXPECT_EQ(test::read_file(target + "/" + name), test::read_file(src + "/" + name));
}

TEST_F(RestoreRun, VersionsAndSearchTellDistinctVersionsAndTheCurrentFile) {
    const std::string older = back_up(dir, src, names, "src_20241209_6756B2C4.zip");
    test::write_file(src + "/a.txt", "a newer a");
    const std::string newer = back_up(dir, src, names, "src_20241210_67580444.zip");
    test::TestPlatform os;
    const std::vector<BackupListing> listings{list_backup(os, newer), list_backup(os, older)};
    const std::vector<FileVersion> versions = file_versions(os, listings, "a.txt", src + "/a.txt");
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_TRUE(versions[0].current);
    EXPECT_FALSE(versions[1].current);
    EXPECT_EQ(versions[0].backups, std::vector<std::size_t>{0});
    const std::vector<FileVersion> found = search_backups(listings, "C.TXT");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, "sub/c.txt");
    EXPECT_EQ(found[0].backups, (std::vector<std::size_t>{0, 1}));
    const std::vector<BackupRow> top = folder_contents(listings[0], "");
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].name, "sub");
    EXPECT_EQ(top[0].files, 2u);
    EXPECT_EQ(folder_contents(listings[0], "sub/deeper")[0].path, "sub/deeper/d.txt");
}

}  // namespace
}  // namespace tovik
