#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/archive_name.h"
#include "app/source_argument.h"

namespace tovik {
namespace {

TEST(ArchiveName, TheBackupIsNamedAfterTheLastComponentAndARootGetsAName) {
    const struct {
        const char* source;
        const char* name;
    } cases[] = {
        {"/home/me/Projects", "Projects"},
        {"/home/me/notes.txt", "notes.txt"},
        {"/Docs", "Docs"},
        // Else the archive would land straight in Folder as "_<date>_<time>.zip".
        {"/", "root"},
        {"Docs", "Docs"},
    };
    for (const auto& c : cases) EXPECT_EQ(backup_name(c.source), c.name) << c.source;
}

TEST(ArchiveName, PathsAndTheUnfinishedName) {
    const std::string path = archive_path("/b", "Projects", {2024, 3, 2}, 1709380800);
    EXPECT_EQ(path, "/b/Projects/Projects_20240302_65E314C0.zip");
    EXPECT_EQ(unfinished_name(path), path + ".partial");
    // The time is the low 32 bits, without leading zeros.
    EXPECT_EQ(archive_path("/b", "x", {1999, 12, 31}, 0x1'0000'00ABLL), "/b/x/x_19991231_AB.zip");
}

TEST(ArchiveName, TakenNamesArePassedOverByTheNextSecondsUpToTheAttempts) {
    ArchiveNaming naming{"/b", "x", {2024, 3, 2}, 0x10};
    EXPECT_EQ(next_archive_path(naming), "/b/x/x_20240302_10.zip");
    naming.passed_over = 1;
    EXPECT_EQ(next_archive_path(naming), "/b/x/x_20240302_11.zip");
    naming.passed_over = kArchiveNameAttempts - 1;
    EXPECT_EQ(next_archive_path(naming), archive_path("/b", "x", {2024, 3, 2}, 0x10 + kArchiveNameAttempts - 1));
    naming.passed_over = kArchiveNameAttempts;
    EXPECT_EQ(next_archive_path(naming), std::nullopt);
}

TEST(ArchiveName, ARunStartsAfterTheNamesEarlierRunsTookFromItsOwn) {
    const struct {
        const char* what;
        std::vector<std::string> in_folder;
        int passed_over;
    } cases[] = {
        {"an empty folder", {}, 0},
        {"this second's name taken", {"x_20240302_10.zip"}, 1},
        // The name before is free again (pruned): the run still comes after.
        {"a later name taken", {"x_20240302_12.zip"}, 3},
        {"an unfinished archive", {"x_20240302_11.zip.partial"}, 2},
        {"the last name this run may take", {"x_20240302_73.zip"}, kArchiveNameAttempts},
        {"older and much later names", {"x_20240302_F.zip", "x_20240302_74.zip", "x_20990101_FFFFFFFF.zip"}, 0},
        {"other backups and other files", {"y_20240302_10.zip", "x_20240302_10.txt", "notes"}, 0},
    };
    for (const auto& c : cases) {
        ArchiveNaming naming{"/b", "x", {2024, 3, 2}, 0x10};
        for (const std::string& name : c.in_folder) pass_over_names_up_to(naming, name);
        EXPECT_EQ(naming.passed_over, c.passed_over) << c.what;
    }
    // The distance is taken in the 32 bits the names hold.
    ArchiveNaming wrapping{"/b", "x", {2106, 2, 7}, 0xFFFF'FFFFLL};
    pass_over_names_up_to(wrapping, "x_21060207_1.zip");
    EXPECT_EQ(wrapping.passed_over, 3);
}

TEST(ArchiveName, OnlyThisProgramsArchivesOfTheBaseAreRecognised) {
    const struct {
        const char* name;
        bool archive;
    } cases[] = {
        {"Docs_20240302_65E314C0.zip", true},
        {"Docs_20240302_65E314C0.zip.partial", true},
        {"Docs_20240302_0.zip", true},
        {"Docs_20240302_65e314c0.zip", false},   // the time is written in capitals
        {"Docs_2024032_65E314C0.zip", false},    // seven digits of date
        {"Docs_20240302_.zip", false},           // no time
        {"Docs_20240302_165E314C0.zip", false},  // more than 32 bits of time
        {"Docs_20240302_65E314C0.zip.bak", false},
        {"Docs_20240302_65E314C0.ZIP", false},
        {"Other_20240302_65E314C0.zip", false},
        {"Docs2_20240302_65E314C0.zip", false},
        {"Docs_x_20240302_65E314C0.zip", false},
        {"Docs", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_archive_name(c.name, "Docs"), c.archive) << c.name;
}

// A complete run's comment is the one line it always was; an incomplete
// run's adds a line that says so, which no folder's line can hold.
TEST(ArchiveName, AnIncompleteRunsCommentSaysSoOnALineOfItsOwn) {
    const std::string origin = origin_comment("/home/me/Docs");
    const std::string line_break_folder = origin_comment("/home/me/a\nIncomplete: b");
    const struct {
        const char* what;
        std::string comment;
        std::string origin_line;
        bool incomplete;
    } cases[] = {
        {"complete", origin, "Tovik Backup of /home/me/Docs", false},
        {"incomplete", incomplete_comment(origin, "2 files and 1 folder"), "Tovik Backup of /home/me/Docs", true},
        {"a folder's line break is escaped", line_break_folder, "Tovik Backup of /home/me/a%0AIncomplete: b", false},
        {"incomplete without an origin line", incomplete_comment("", "1 file"), "", true},
        {"another program's comment", "made by hand\nIncomplete: maybe", "made by hand", true},
        {"a second line that is no mark", origin + "\nsomething else", "Tovik Backup of /home/me/Docs", false},
        {"no comment", "", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(comment_origin_line(c.comment), c.origin_line) << c.what;
        EXPECT_EQ(comment_says_incomplete(c.comment), c.incomplete) << c.what;
    }
    EXPECT_EQ(incomplete_comment(origin, "2 files and 1 folder"),
              "Tovik Backup of /home/me/Docs\nIncomplete: 2 files and 1 folder left out.");
}

TEST(SourceArgument, ALeadingQuoteGoesAndTheLastCharacterOnlyWhenItClosesIt) {
    const struct {
        const char* line;
        const char* source;
    } cases[] = {
        {"/x/Docs", "/x/Docs"},
        {"\"/x/My Docs\"", "/x/My Docs"},
        {"\"/x/Docs2", "/x/Docs2"},
        {"\"/x/Docs\" ", "/x/Docs\" "},
        {"\"", ""},
        {"\"\"", ""},
        {"a\"b\"", "a\"b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(source_from_command_line(c.line), c.source) << c.line;
}

}  // namespace
}  // namespace tovik
