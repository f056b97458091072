#include <gtest/gtest.h>

#include <memory>

#include "tests/support/test_archive.h"
#include "tests/support/test_platform.h"
#include "tests/support/zip_reader.h"
#include "zip/archive.h"

namespace tovik {
namespace {

TEST(ResultText, EveryResultHasItsText) {
    const struct {
        ArchiveResult result;
        const char* text;
    } cases[] = {
        {ArchiveResult::ok, "done"},
        {ArchiveResult::open_failed, "the file could not be opened"},
        {ArchiveResult::read_failed, "the file could not be read"},
        {ArchiveResult::changed_while_read, "the file changed while it was read"},
        {ArchiveResult::stored_size_changed, "the file's size changed while it was stored"},
        {ArchiveResult::name_not_storable, "its name cannot be stored in an archive"},
        {ArchiveResult::write_failed, "the disk refused a write"},
        {ArchiveResult::seek_failed, "the disk refused to go back to an entry's header"},
        {ArchiveResult::archive_failed, "the archive had already failed"},
        {ArchiveResult::archive_closed, "the archive was already closed"},
        {ArchiveResult::not_open, "the archive file was not created"},
        {ArchiveResult::compressor_failed, "Zip-bug: an internal error during flation"},
    };
    for (const auto& c : cases) EXPECT_EQ(result_text(c.result), c.text) << static_cast<int>(c.result);
}

TEST(ArchiveInterface, EveryOperationAnswersForItself) {
    test::TempDir dir;
    Archive missing(platform::current(), platform::current());
    EXPECT_EQ(missing.create(dir / "missing/x.zip"), ArchiveResult::open_failed);
    // Another path may be tried after a failed create.
    EXPECT_EQ(missing.create(dir / "y.zip"), ArchiveResult::ok);
    EXPECT_EQ(missing.close(), ArchiveResult::ok);

    Archive never_created(platform::current(), platform::current());
    test::write_file(dir / "f.txt", "data");
    EXPECT_EQ(never_created.add(test::backed_up_name(dir / "f.txt"), dir / "f.txt"), ArchiveResult::not_open);

    // An empty password is no password.
    std::unique_ptr<Archive> h = test::create_archive(dir / "x.zip", "");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->add("", dir / "f.txt"), ArchiveResult::name_not_storable);
    EXPECT_EQ(h->add(test::backed_up_name(dir / "f.txt"), dir / "f.txt"), ArchiveResult::ok);
    EXPECT_EQ(h->close(), ArchiveResult::ok);
    EXPECT_EQ(h->add(test::backed_up_name(dir / "f.txt"), dir / "f.txt"), ArchiveResult::archive_closed);
    EXPECT_EQ(test::read_archive(dir / "x.zip").entries.at(0).central_flags & 1, 0);

    ArchiveOptions empty_password;
    empty_password.protection = Protection{"", Encryption::aes256};
    Archive unprotected(platform::current(), platform::current(), empty_password);
    ASSERT_EQ(unprotected.create(dir / "z.zip"), ArchiveResult::ok);
    EXPECT_EQ(unprotected.add(test::backed_up_name(dir / "f.txt"), dir / "f.txt"), ArchiveResult::ok);
    EXPECT_EQ(unprotected.close(), ArchiveResult::ok);
    EXPECT_EQ(test::read_archive(dir / "z.zip").entries.at(0).central_flags & 1, 0);
}

TEST(ArchiveInterface, EntryNamesAreTheStoredNamesOfTheEntriesAdded) {
    test::TempDir dir;
    test::TestPlatform os;
    os.open_fails = [](const std::string& path) { return path.ends_with("b.txt"); };
    std::unique_ptr<Archive> h = test::create_archive((dir / "x.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->entry_names().empty());
    for (const char* name : {"a.txt", "b.txt", "sub/c.txt"}) {
        test::make_folder(dir / "sub");
        test::write_file(dir / name, name);
        h->add(test::backed_up_name(dir / name), dir / name);
    }
    const EntryNames names = h->entry_names();
    EXPECT_EQ(h->close(), ArchiveResult::ok);
    // b.txt could not be opened: it is not in the archive, nor in the list.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], (dir / "a.txt").substr(1));
    EXPECT_EQ(names[1], (dir / "sub/c.txt").substr(1));
    EXPECT_TRUE(h->entry_names().empty()) << "closing lets the records go";
}

}  // namespace
}  // namespace tovik
