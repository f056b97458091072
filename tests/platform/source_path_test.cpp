#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/platform.h"
#include "tests/support/test_platform.h"

namespace tovik {
namespace {

// The path the user typed becomes the one the run works on. A ".." goes to
// the parent of what the part before it is on the disk, as `ls` and `cd -P`
// take it: after a link that is the target's parent, not the folder that
// holds the link. What the user typed otherwise stays, links included, since
// the archive is named after its last part.
class SourcePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary folder may itself lie behind a link (/tmp on some
        // systems); the expected paths are what the disk calls them.
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(dir.path().c_str(), nullptr), &std::free);
        ASSERT_NE(real, nullptr);
        root = real.get();
        // /root/x/lnk -> /root/y/Docs, and /root/y/Docs/Inner -> /root/z
        for (const char* folder : {"x/sub", "y/Docs", "y/Other", "z/deep"}) test::make_folder(root + "/" + folder);
        test::write_file(root + "/y/Docs/notes.txt", "x");
        ASSERT_EQ(::symlink((root + "/y/Docs").c_str(), (root + "/x/lnk").c_str()), 0);
        ASSERT_EQ(::symlink((root + "/z").c_str(), (root + "/y/Docs/Inner").c_str()), 0);
        // A link given relative to its own folder, as `ln -s ../y/Docs` makes it.
        ASSERT_EQ(::symlink("../y/Docs", (root + "/x/rel").c_str()), 0);
    }

    std::string normalized(const std::string& path) { return platform::current().normalize_source_path(path); }

    test::TempDir dir;
    std::string root;
};

TEST_F(SourcePathTest, DotDotGoesUpFromWhereALinkLeads) {
    const struct {
        const char* typed;     // below root
        const char* expected;  // below root
    } cases[] = {
        {"/x/lnk/..", "/y"},
        {"/x/lnk/../", "/y"},
        {"/x/lnk/../Other", "/y/Other"},
        {"/x/rel/../Other", "/y/Other"},
        {"/x/lnk/./../Docs", "/y/Docs"},
        {"/x/lnk/Inner/..", "/"},
        {"/x/lnk/Inner/../y", "/y"},
        {"/x/lnk/../../x/sub", "/x/sub"},
        // Without "..", the path stays as typed: the archive is named lnk.
        {"/x/lnk", "/x/lnk"},
        {"/x/lnk/", "/x/lnk"},
        {"/x/./lnk//", "/x/lnk"},
        {"/x/lnk/Inner", "/x/lnk/Inner"},
        // Up from a plain folder is up from the folder, as before.
        {"/x/sub/..", "/x"},
        {"/x/sub/../lnk", "/x/lnk"},
        // Only what comes before the last ".." is resolved: the last part
        // keeps its name, link or not.
        {"/x/sub/../lnk/Inner", "/x/lnk/Inner"},
    };
    for (const auto& c : cases) {
        std::string expected = c.expected;
        // "/" below root is root itself; z's parent is root.
        expected = expected == "/" ? root : root + expected;
        EXPECT_EQ(normalized(root + c.typed), expected) << c.typed;
    }
}

TEST_F(SourcePathTest, RelativePathsAreTakenFromTheCurrentFolder) {
    std::string before(4096, '\0');
    ASSERT_NE(::getcwd(before.data(), before.size()), nullptr);
    before.resize(before.find('\0'));
    ASSERT_EQ(::chdir((root + "/x").c_str()), 0);
    const struct {
        const char* typed;
        std::string expected;
    } cases[] = {
        {"lnk/..", root + "/y"},  {"./lnk/../Other/", root + "/y/Other"},
        {"lnk", root + "/x/lnk"}, {"../y/Docs", root + "/y/Docs"},
        {".", root + "/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalized(c.typed), c.expected) << c.typed;
    ASSERT_EQ(::chdir(before.c_str()), 0);
}

TEST_F(SourcePathTest, APathThatCannotBeResolvedIsTakenAsWritten) {
    // Nothing on the disk to go by: the parts are taken as text, and the run
    // then finds the path missing, as it always did.
    EXPECT_EQ(normalized(root + "/gone/../x"), root + "/x");
    EXPECT_EQ(normalized("/"), "/");
    EXPECT_EQ(normalized("/.."), "/");
}

}  // namespace
}  // namespace tovik
