/*
 * Exercises the handle-based archive functions from the caller's side: the texts of result codes,
 * the shared last_result, and the list of entry names. A handle comes from archive_create, takes
 * files through archive_add_file and ends with archive_close. Outcomes also land in last_result,
 * which RESULT_RECENT lets a caller turn into text later. The tests work on real files in a
 * temporary folder and read the finished archive back where its content matters.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/test_platform.h"
#include "tests/support/zip_reader.h"
#include "zip/archive.h"

namespace tovik {
namespace {

TEST(ResultText, EveryCodeHasItsText) {
    const struct {
        ResultCode code;
        const char* text;
    } cases[] = {
        {0x0, "Success"},
        {0x100, "Culdn't duplicate handle"},
        {0x200, "Couldn't create/open file"},
        {0x300, "Failed to allocate memory"},
        {0x400, "Error writing to file"},
        {0x500, "File not found in the zipfile"},
        {0x600, "Still more data to unzip"},
        {0x700, "Zipfile is corrupt or not a zipfile"},
        {0x800, "Error reading file"},
        {0x10000, "Caller: faulty arguments"},
        {0x20000, "Caller: can only get memory of a memory zipfile"},
        {0x30000, "Caller: not enough space allocated for memory zipfile"},
        {0x40000, "Caller: there was a previous error"},
        {0x50000, "Caller: additions to the zip have already been ended"},
        {0x60000, "Zip-bug: the anticipated size turned out wrong"},
        {0x70000, "Caller: the file had already been partially unzipped"},
        {0x80000, "Caller: mixing creation and opening of zip"},
        {0x1000000, "Zip-bug: internal initialisation not completed"},
        {0x2000000, "Zip-bug: trying to seek the unseekable"},
        {0x4000000, "Zip-bug: tried to change mind, but not allowed"},
        {0x5000000, "Zip-bug: an internal error during flation"},
        {0x12345, "unknown zip result code"},
    };
    for (const auto& c : cases) {
        char buffer[1024];
        // Filling the buffer first means the string comparison can pass only if the terminating
        // zero is written too.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(archive_result_text(c.code, buffer), std::strlen(c.text)) << c.code;
        EXPECT_STREQ(buffer, c.text) << c.code;
        // Without a buffer the length is still returned, so a caller can ask for the size alone.
        EXPECT_EQ(archive_result_text(c.code, nullptr), std::strlen(c.text)) << c.code;
    }
    // These lengths are written as plain numbers so that they do not rest on strlen of the same
    // table.
    EXPECT_EQ(archive_result_text(0, nullptr), 7u);
    EXPECT_EQ(archive_result_text(0x100, nullptr), 24u);
    EXPECT_EQ(archive_result_text(0x12345, nullptr), 23u);
}

TEST(ArchiveInterface, LastResultFollowsEveryOperation) {
    test::TempDir dir;
    char text[1024];
    // The parent folder does not exist, so creation fails; a null handle carries no code, and
    // last_result is where the reason is found.
    EXPECT_EQ(archive_create((dir / "missing/x.zip").c_str(), nullptr), nullptr);
    EXPECT_EQ(last_result, RESULT_OPEN_FAILED);
    archive_result_text(RESULT_RECENT, text);
    EXPECT_STREQ(text, "Couldn't create/open file");

    ArchiveHandle* h = archive_create((dir / "x.zip").c_str(), "");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, 2);
    archive_result_text(RESULT_RECENT, text);
    EXPECT_STREQ(text, "Success");

    EXPECT_EQ(archive_add_file(nullptr, "a", "b"), RESULT_BAD_ARGUMENTS);
    EXPECT_EQ(last_result, RESULT_BAD_ARGUMENTS);
    EXPECT_EQ(archive_close(nullptr), RESULT_BAD_ARGUMENTS);
    // This handle shares the writer of h but has another kind. Refusing it must leave that writer
    // usable, because h still adds a file and closes below.
    ArchiveHandle wrong{3, h->writer};
    EXPECT_EQ(archive_add_file(&wrong, "a", "b"), RESULT_WRONG_KIND);
    EXPECT_EQ(archive_close(&wrong), RESULT_WRONG_KIND);
    EXPECT_EQ(last_result, RESULT_WRONG_KIND);

    // An empty password is no password.
    test::write_file(dir / "f.txt", "data");
    EXPECT_EQ(archive_add_file(h, (dir / "f.txt").c_str(), (dir / "f.txt").c_str()), RESULT_OK);
    EXPECT_EQ(archive_close(h), RESULT_OK);
    EXPECT_EQ(last_result, RESULT_OK);
    // Bit 0 of an entry's flags marks it as encrypted in the ZIP format.
    EXPECT_EQ(test::read_archive(dir / "x.zip").entries.at(0).central_flags & 1, 0);
}

TEST(ArchiveInterface, EntryNamesAreTheStoredNamesOfTheEntriesAdded) {
    test::TempDir dir;
    test::TestPlatform os;
    // The file does exist on disk; the hook makes just the opening of it fail.
    os.open_fails = [](const std::string& path) { return path.ends_with("b.txt"); };
    ArchiveHandle* h = archive_create((dir / "x.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(archive_entry_names(h).empty());
    for (const char* name : {"a.txt", "b.txt", "sub/c.txt"}) {
        test::make_folder(dir / "sub");
        test::write_file(dir / name, name);
        archive_add_file(h, (dir / name).c_str(), (dir / name).c_str());
    }
    // Taken before the close, while the handle is still valid; the copy is examined afterwards.
    const EntryNames names = archive_entry_names(h);
    EXPECT_EQ(archive_close(h), RESULT_OK);
    // b.txt could not be opened: it is not in the archive, nor in the list.
    ASSERT_EQ(names.size(), 2u);
    // The stored name is the full path without its leading slash.
    EXPECT_EQ(names[0], (dir / "a.txt").substr(1));
    EXPECT_EQ(names[1], (dir / "sub/c.txt").substr(1));
    EXPECT_TRUE(archive_entry_names(nullptr).empty());
}

}  // namespace
}  // namespace tovik
