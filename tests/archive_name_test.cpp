/*
 * Covers how a backup is named and recognised again, and how the source folder is read from the
 * command line. The source's last component becomes the base name, archive_path joins it with date
 * and time, and next_archive_path steps on when a name is taken. is_archive_name goes the other
 * way and must accept just what that naming can produce.
 */
#include <gtest/gtest.h>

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
    // The last part is the time in capital hexadecimal: 1709380800 is 65E314C0.
    EXPECT_EQ(path, "/b/Projects/Projects_20240302_65E314C0.zip");
    EXPECT_EQ(unfinished_name(path), path + ".partial");
    // The time is the low 32 bits, without leading zeros.
    EXPECT_EQ(archive_path("/b", "x", {1999, 12, 31}, 0x1'0000'00ABLL), "/b/x/x_19991231_AB.zip");
}

TEST(ArchiveName, TakenNamesArePassedOverByTheNextSecondsUpToTheAttempts) {
    // The attempt count is added to the time while the date stays as given: 0x10 with one name
    // passed over gives 11.
    ArchiveNaming naming{"/b", "x", {2024, 3, 2}, 0x10};
    EXPECT_EQ(next_archive_path(naming), "/b/x/x_20240302_10.zip");
    naming.passed_over = 1;
    EXPECT_EQ(next_archive_path(naming), "/b/x/x_20240302_11.zip");
    naming.passed_over = kArchiveNameAttempts - 1;
    EXPECT_EQ(next_archive_path(naming), archive_path("/b", "x", {2024, 3, 2}, 0x10 + kArchiveNameAttempts - 1));
    // Once all attempts are used up there is no name at all, which lets a caller's search end.
    naming.passed_over = kArchiveNameAttempts;
    EXPECT_EQ(next_archive_path(naming), std::nullopt);
}

// The base must match as a whole, so Docs2 and Docs_x are refused for Docs. An unfinished archive
// counts as one of the program's own as well.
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

// Without a leading quote the line is left untouched, even if it ends in one. With a leading
// quote, just the very last character is looked at: a trailing space hides the closing quote,
// which then stays in the source.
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
