#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "app/archive_name.h"
#include "app/prune.h"
#include "tests/support/test_archive.h"
#include "zip/archive.h"
#include "app/entry_naming.h"
#include "tests/support/test_platform.h"

namespace tovik {
namespace {

// The files of a case: an archive of the backed-up folder unless a prefix
// says otherwise. "old:" an archive of it made before archives named their
// folder; "other:" and "otherold:" the same for another folder of the same
// name; "empty:" an archive with no entry (saying it is of the backed-up
// folder); "text:" no archive at all;
// "link:" a link to an archive elsewhere; "dir:" a folder; "incomplete:"
// and "otherincomplete:" archives of a run that left files out, which say
// so after their origin.
struct ArchiveFolder {
    test::TempDir dir;
    std::string folder = dir / "Docs";
    std::string elsewhere = dir / "elsewhere";
    std::string source = dir / "a/Docs";
    std::string other = dir / "b/Docs";

    ArchiveFolder() {
        for (const std::string& f : {folder, elsewhere, dir / "a", source, dir / "b", other}) test::make_folder(f);
        test::write_file(source + "/file.txt", "a");
        test::write_file(other + "/file.txt", "b");
    }

    static void archive(const std::string& path, const std::string& from, bool says_origin, bool empty = false,
                        bool incomplete = false) {
        std::unique_ptr<Archive> archive = test::create_archive(path.c_str(), "");
        ASSERT_NE(archive, nullptr) << path;
        const std::string file = from + "/file.txt";
        if (!empty) {
            ASSERT_EQ(archive->add(test::backed_up_name(file), file), ArchiveResult::ok);
        }
        if (says_origin) {
            const std::string origin = origin_comment(from);
            ASSERT_TRUE(archive->set_comment(incomplete ? incomplete_comment(origin, "1 file") : origin));
        }
        ASSERT_EQ(archive->close(), ArchiveResult::ok);
    }

    // The file's name, without its prefix.
    std::string make(const std::string& file) const {
        const auto colon = file.find(':');
        const std::string kind = colon == std::string::npos ? "" : file.substr(0, colon);
        const std::string name = file.substr(colon == std::string::npos ? 0 : colon + 1);
        const std::string path = folder + "/" + name;
        if (kind == "link") {
            archive(elsewhere + "/" + name, source, true);
            EXPECT_EQ(::symlink((elsewhere + "/" + name).c_str(), path.c_str()), 0);
        } else if (kind == "dir") {
            test::make_folder(path);
            test::write_file(path + "/inside", "x");
        } else if (kind == "text") {
            test::write_file(path, "x");
        } else {
            archive(path, kind.starts_with("other") ? other : source, !kind.ends_with("old"), kind == "empty",
                    kind.ends_with("incomplete"));
        }
        return name;
    }

    PruneRequest request(unsigned keep, const std::string& made_now, std::vector<std::string> there_before) const {
        PruneRequest r;
        r.folder = folder;
        r.base = "Docs";
        r.keep = keep_newest(keep);
        r.made_now = made_now;
        r.there_before = std::move(there_before);
        r.origin = origin_comment(source);
        r.entry_prefix = stored_folder_prefix(source);
        return r;
    }

    std::vector<std::string> left() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_directory()) names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST(Prune, KeepsTheNewestByTheTimeInTheNameAndTouchesNothingElse) {
    const struct {
        const char* what;
        std::vector<std::string> files;  // in the archive folder when the run named its archive
        unsigned keep;
        std::string made_now;  // the archive the run has just made
        std::vector<std::string> left;
        // Published by runs beside this one after it named its archive.
        std::vector<std::string> arrived = {};
    } cases[] = {
        {"fewer than N",
         {"Docs_20240302_10.zip", "Docs_20240303_20.zip"},
         3,
         "Docs_20240303_20.zip",
         {"Docs_20240302_10.zip", "Docs_20240303_20.zip"}},
        {"exactly N",
         {"Docs_20240302_10.zip", "Docs_20240303_20.zip"},
         2,
         "Docs_20240303_20.zip",
         {"Docs_20240302_10.zip", "Docs_20240303_20.zip"}},
        // The hexadecimal time orders them, not the text: 9 < A < 10.
        {"oldest beyond N go",
         {"Docs_20240301_9.zip", "Docs_20240302_A.zip", "Docs_20240303_10.zip"},
         2,
         "Docs_20240303_10.zip",
         {"Docs_20240302_A.zip", "Docs_20240303_10.zip"}},
        {"keep one",
         {"Docs_20240301_1.zip", "Docs_20240302_2.zip", "Docs_20240303_3.zip"},
         1,
         "Docs_20240303_3.zip",
         {"Docs_20240303_3.zip"}},
        // Runs in one second take the next seconds' names; one that finds the
        // second's own name free again (pruned) is still the newest.
        {"made now under an older name",
         {"Docs_20240301_A.zip", "Docs_20240301_B.zip", "Docs_20240301_C.zip"},
         2,
         "Docs_20240301_A.zip",
         {"Docs_20240301_A.zip", "Docs_20240301_C.zip"}},
        {"made after the clock was set back",
         {"Docs_20240301_5.zip", "Docs_20250101_100.zip", "Docs_20250102_200.zip"},
         1,
         "Docs_20240301_5.zip",
         {"Docs_20240301_5.zip"}},
        {"other files and other backups stay",
         {"Docs_20240301_1.zip", "Docs_20240302_2.zip", "text:notes.txt", "Other_20240301_1.zip",
          "Docs_20240301_1.zip.bak", "Docs_20240301_0.zip.partial", "Docs_2024030_1.zip", "docs_20240301_1.zip"},
         1,
         "Docs_20240302_2.zip",
         {"Docs_20240301_0.zip.partial", "Docs_20240301_1.zip.bak", "Docs_20240302_2.zip", "Docs_2024030_1.zip",
          "Other_20240301_1.zip", "docs_20240301_1.zip", "notes.txt"}},
        {"links are neither followed nor counted",
         {"link:Docs_20240301_1.zip", "Docs_20240302_2.zip", "Docs_20240303_3.zip"},
         1,
         "Docs_20240303_3.zip",
         {"Docs_20240301_1.zip", "Docs_20240303_3.zip"}},
        {"a folder of an archive's name stays",
         {"dir:Docs_20240301_1.zip", "Docs_20240302_2.zip"},
         1,
         "Docs_20240302_2.zip",
         {"Docs_20240302_2.zip"}},
        // Two folders of one name share the archive folder, never the count.
        {"another folder's archives neither go nor count",
         {"other:Docs_20240301_1.zip", "Docs_20240302_2.zip", "other:Docs_20240303_3.zip", "Docs_20240304_4.zip"},
         2,
         "Docs_20240304_4.zip",
         {"Docs_20240301_1.zip", "Docs_20240302_2.zip", "Docs_20240303_3.zip", "Docs_20240304_4.zip"}},
        {"archives that do not name their folder count by their entries",
         {"old:Docs_20240301_1.zip", "otherold:Docs_20240302_2.zip", "old:Docs_20240303_3.zip", "Docs_20240304_4.zip"},
         1,
         "Docs_20240304_4.zip",
         {"Docs_20240302_2.zip", "Docs_20240304_4.zip"}},
        {"what is no whole archive stays",
         {"text:Docs_20240301_1.zip", "empty:Docs_20240302_2.zip", "Docs_20240303_3.zip"},
         1,
         "Docs_20240303_3.zip",
         {"Docs_20240301_1.zip", "Docs_20240302_2.zip", "Docs_20240303_3.zip"}},
        // An incomplete run's archive is still one of the backup's.
        {"incomplete archives count and go as the others",
         {"incomplete:Docs_20240301_1.zip", "other:Docs_20240302_2.zip", "otherincomplete:Docs_20240303_3.zip",
          "incomplete:Docs_20240304_4.zip", "Docs_20240305_5.zip"},
         2,
         "Docs_20240305_5.zip",
         {"Docs_20240302_2.zip", "Docs_20240303_3.zip", "Docs_20240304_4.zip", "Docs_20240305_5.zip"}},
        // A run that started after this one and finished first made a newer
        // archive: it stays, and counts among the newest.
        {"a newer run's archive stays and counts",
         {"Docs_20240301_1.zip", "Docs_20240302_2.zip"},
         2,
         "Docs_20240303_3.zip",
         {"Docs_20240303_3.zip", "Docs_20240303_4.zip"},
         {"Docs_20240303_4.zip"}},
        {"newer runs' archives stay beyond N",
         {"Docs_20240301_1.zip"},
         1,
         "Docs_20240303_3.zip",
         {"Docs_20240303_3.zip", "Docs_20240303_4.zip", "Docs_20240303_5.zip"},
         {"Docs_20240303_4.zip", "Docs_20240303_5.zip"}},
        // An older run that finished after this one named its archive.
        {"an older run's late archive goes",
         {"Docs_20240301_1.zip"},
         1,
         "Docs_20240303_3.zip",
         {"Docs_20240303_3.zip"},
         {"Docs_20240303_2.zip"}},
    };
    for (const auto& c : cases) {
        ArchiveFolder f;
        std::vector<std::string> there_before;
        for (const std::string& file : c.files) there_before.push_back(f.make(file));
        for (const std::string& file : c.arrived) f.make(file);
        if (!test::exists(f.folder + "/" + c.made_now)) f.make(c.made_now);
        // File times say the opposite of the names: they must not count.
        int64_t age = 0;
        std::vector<std::string> by_name = f.left();
        for (const std::string& name : by_name) {
            std::filesystem::last_write_time(f.folder + "/" + name,
                                             std::filesystem::file_time_type::clock::now() - std::chrono::hours(++age));
        }
        test::TestPlatform os;
        const PruneResult result = prune_archives(os, f.request(c.keep, c.made_now, there_before));
        EXPECT_EQ(f.left(), c.left) << c.what;
        EXPECT_TRUE(result.not_removed.empty()) << c.what;
        const auto links = std::count_if(c.files.begin(), c.files.end(),
                                         [](const std::string& x) { return x.starts_with("link:"); });
        EXPECT_EQ(test::list_tree(f.elsewhere).size(), static_cast<std::size_t>(links)) << c.what;
    }
}

// By age, each archive's comment tells an incomplete run's from a complete
// one; what is not this folder's stays, however old.
TEST(Prune, ByAgeGoesByTheNamesTimesAndTheArchivesComments) {
    // Local time is UTC here.
    const auto name = [](int year, int month, int day, int hour) {
        const int64_t seconds = days_since_1970(year, month, day) * 86'400 + hour * 3600;
        char text[64];
        std::snprintf(text, sizeof text, "Docs_%04d%02d%02d_%llX.zip", year, month, day,
                      static_cast<unsigned long long>(seconds));
        return std::string(text);
    };
    ArchiveFolder f;
    const std::string made_now = name(2024, 6, 10, 12);
    std::vector<std::string> there_before;
    for (const std::string& file : {name(2023, 1, 1, 10), name(2023, 1, 2, 10), "other:" + name(2023, 1, 3, 10),
                                    "incomplete:" + name(2024, 6, 10, 11), "incomplete:" + name(2024, 6, 8, 10),
                                    "incomplete:" + name(2024, 6, 8, 11), name(2024, 6, 7, 10)}) {
        there_before.push_back(f.make(file));
    }
    f.make(made_now);
    test::TestPlatform os;
    os.local_clock = [](int64_t seconds) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm tm{};
        gmtime_r(&t, &tm);
        return platform::LocalTime{{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}, tm.tm_hour, tm.tm_min};
    };
    PruneRequest request = f.request(0, made_now, there_before);
    request.keep = {KeepRule::Kind::by_age, 0, std::nullopt};
    request.now = days_since_1970(2024, 6, 10) * 86'400 + 12 * 3600;
    const PruneResult result = prune_archives(os, request);
    EXPECT_EQ(result.removed, 3u);
    std::vector<std::string> left = {name(2023, 1, 2, 10), name(2023, 1, 3, 10), name(2024, 6, 8, 11),
                                     name(2024, 6, 7, 10), made_now};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(f.left(), left);
}

TEST(Prune, ADeleteThatFailsIsReportedAndTheRestGoOn) {
    ArchiveFolder f;
    std::vector<std::string> there_before;
    for (const char* name : {"Docs_20240301_1.zip", "Docs_20240302_2.zip", "Docs_20240303_3.zip"}) {
        there_before.push_back(f.make(name));
    }
    test::TestPlatform os;
    os.remove_fails = [](const std::string& path) { return path.ends_with("_2.zip"); };
    const PruneResult result = prune_archives(os, f.request(1, "Docs_20240303_3.zip", there_before));
    EXPECT_EQ(result.removed, 1u);
    EXPECT_EQ(result.not_removed, (std::vector<NotRemoved>{{f.folder + "/Docs_20240302_2.zip", "Input/output error"}}));
    EXPECT_EQ(f.left(), (std::vector<std::string>{"Docs_20240302_2.zip", "Docs_20240303_3.zip"}));
}

}  // namespace
}  // namespace tovik
