#include <gtest/gtest.h>

#include <string>

#include "app/entry_naming.h"

namespace tovik {
namespace {

struct NameCase {
    const PathConvention* paths;
    std::string path;
    std::string stored;  // empty: the name cannot be stored
};

TEST(EntryNaming, APathIsStoredWithSlashesAsEachSystemWritesIt) {
    const std::string longest(0xFFFF, 'a');
    const NameCase cases[] = {
        {&kPosixPaths, "/home/me/a.txt", "home/me/a.txt"},
        {&kPosixPaths, "relative/a.txt", "relative/a.txt"},
        {&kPosixPaths, "//home//me/a.txt", "home//me/a.txt"},
        // A backslash is part of a POSIX file's name, not a separator.
        {&kPosixPaths, "/home/me/..\\..\\x.txt", "home/me/..\\..\\x.txt"},
        {&kPosixPaths, "/home/caf\xC3\xA9.txt", "home/caf\xC3\xA9.txt"},
        {&kPosixPaths, "/" + longest, longest},
        {&kPosixPaths, "/" + longest + "b", ""},
        {&kPosixPaths, "/", ""},
        {&kPosixPaths, "", ""},
        // Windows names keep their drive or share, as they always have.
        {&kWindowsPaths, "C:\\Users\\me\\a.txt", "C:/Users/me/a.txt"},
        {&kWindowsPaths, "C:/Users\\me/a.txt", "C:/Users/me/a.txt"},
        {&kWindowsPaths, "\\\\server\\share\\a.txt", "//server/share/a.txt"},
        {&kWindowsPaths, "D:\\\xD0\x94\xD0\xB0\xD0\xBD\xD1\x96\\x.gz", "D:/\xD0\x94\xD0\xB0\xD0\xBD\xD1\x96/x.gz"},
        {&kWindowsPaths, longest, longest},
        {&kWindowsPaths, "C:\\" + longest, ""},
        {&kWindowsPaths, "", ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE((c.paths == &kPosixPaths ? "POSIX: " : "Windows: ") + c.path.substr(0, 40));
        EXPECT_EQ(stored_entry_name(c.path, *c.paths), c.stored);
    }
}

TEST(EntryNaming, AFoldersPrefixIsHowTheNamesOfItsFilesBegin) {
    const NameCase cases[] = {
        {&kPosixPaths, "/home/me/Docs", "home/me/Docs/"},
        {&kPosixPaths, "/home/me/Docs/", "home/me/Docs/"},
        {&kPosixPaths, "/home/back\\slash", "home/back\\slash/"},
        {&kPosixPaths, "/", ""},
        {&kPosixPaths, "", ""},
        {&kWindowsPaths, "C:\\Users\\me", "C:/Users/me/"},
        {&kWindowsPaths, "C:\\Users\\me\\", "C:/Users/me/"},
        {&kWindowsPaths, "C:\\", "C:/"},
        {&kWindowsPaths, "\\\\server\\share", "//server/share/"},
        {&kWindowsPaths, "", ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE((c.paths == &kPosixPaths ? "POSIX: " : "Windows: ") + c.path);
        const std::string prefix = stored_folder_prefix(c.path, *c.paths);
        EXPECT_EQ(prefix, c.stored);
        if (c.path.empty()) continue;
        // A file in the folder is stored under a name that begins so.
        const std::string inside = c.path +
                                   (c.path.back() == c.paths->separator ? "" : std::string(1, c.paths->separator));
        EXPECT_EQ(stored_entry_name(inside + "f.txt", *c.paths), prefix + "f.txt");
    }
}

TEST(EntryNaming, ThisSystemNamesAsItsKindDoes) {
    const PathConvention& kind = platform::kWindowsNames ? kWindowsPaths : kPosixPaths;
    EXPECT_EQ(kNativePaths.separator, kind.separator);
    EXPECT_EQ(kNativePaths.separators, kind.separators);
    EXPECT_EQ(kNativePaths.drops_leading_separators, kind.drops_leading_separators);
    EXPECT_EQ(stored_entry_name(platform::join_path(platform::join_path("", "a"), "b.txt")), "a/b.txt");
}

}  // namespace
}  // namespace tovik
