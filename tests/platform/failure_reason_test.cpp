#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/platform.h"
#include "tests/support/test_platform.h"

namespace tovik {
namespace {

// Each operation that fails answers with the system's words for why, with
// the failure itself, so that a later call can never replace them.
TEST(FailureReasonTest, EachFailureCarriesTheSystemsWords) {
    test::TempDir dir;
    platform::Platform& os = platform::native();
    test::make_folder(dir / "folder");
    test::write_file(dir / "file", "x");
    const struct {
        const char* what;
        std::function<platform::Failure()> fails;
        std::string reason;
    } cases[] = {
        {"removing a missing file", [&] { return os.remove_file(dir / "missing").failure(); },
         "No such file or directory"},
        {"creating a folder that is there", [&] { return os.create_folder(dir / "folder").failure(); }, "File exists"},
        {"opening a missing source", [&] { return os.open_source_file(dir / "missing").failure(); },
         "No such file or directory"},
        // Not a regular file: no error of the system's, so no words of its own.
        {"opening a folder as a source", [&] { return os.open_source_file(dir / "folder").failure(); }, ""},
        {"creating an archive over a file", [&] { return os.create_output_file(dir / "file").failure(); },
         "File exists"},
        {"listing a file", [&] { return os.list_folder(dir / "file", [](const platform::FolderEntry&) {}).failure(); },
         "Not a directory"},
        {"renaming a missing file", [&] { return *os.rename_no_replace(dir / "missing", dir / "other").failure; },
         "No such file or directory"},
        {"syncing a missing file", [&] { return os.sync_file(dir / "missing").failure(); },
         "No such file or directory"},
    };
    for (const auto& c : cases) {
        const platform::Failure failure = c.fails();
        // Whatever succeeds meanwhile leaves the answer as it was.
        ASSERT_TRUE(os.remove_file(dir / "file") && os.create_output_file(dir / "file")) << c.what;
        EXPECT_EQ(failure.text, c.reason) << c.what;
        EXPECT_EQ(failure.kind, platform::WriteError::other) << c.what;
    }
}

// A write that the disk refuses says how far it got, why, and which kind of
// failure that is, for the message that tells the user what to do.
TEST(FailureReasonTest, AWriteToAFullDiskSaysSo) {
    platform::Platform& os = platform::native();
    // A disk that is always full; no regular file, so opened here, as the system opens it.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const char bytes[] = "abc";
    const platform::Answer<uint32_t> written = os.write_file(fd, bytes, 3);
    ::close(fd);
    ASSERT_TRUE(written.failure);
    EXPECT_EQ(written.value, 0u);
    EXPECT_EQ(written.failure->text, "No space left on device");
    EXPECT_EQ(written.failure->kind, platform::WriteError::disk_full);
}

}  // namespace
}  // namespace tovik
