#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run_backup.h"
#include "app/run_log.h"
#include "app/run_status.h"
#include "tests/support/test_platform.h"

namespace tovik {
namespace {

constexpr int64_t kNow = 1'765'720'800;

TEST(RunStatusTest, TheFileSaysHowFarAndTheFolderWhateverItsNameHolds) {
    for (const std::string folder : {"/home/me/Docs", "/a b/ c ", "/tab\there", "/new\nline\n", "C:\\Users\\me"}) {
        for (const RunningBackup& r : {RunningBackup{folder, 0, false, kNow}, RunningBackup{folder, 100, true, 7}}) {
            const auto back = parse_run_status(format_run_status(r));
            ASSERT_TRUE(back) << folder;
            EXPECT_EQ(*back, r);
        }
    }
    EXPECT_EQ(format_run_status({"/d", 40, false, 12}), "40 12 b\n/d");
    for (const char* damaged : {"", "40 12 b", "40 12 b\n", "101 12 b\n/d", "-1 12 b\n/d", "40 12 x\n/d", "40 b\n/d",
                                "40  12 b\n/d", "4O 12 b\n/d", "40 12 b c\n/d"}) {
        EXPECT_FALSE(parse_run_status(damaged)) << damaged;
    }
}

TEST(RunStatusTest, ARowSaysHowFarItsRunIs) {
    EXPECT_EQ(running_text({"/d", 40, false, 0}), "Backing up… 40 %");
    EXPECT_EQ(running_text({"/d", 7, true, 0}), "Checking the backup… 7 %");
}

TEST(RunStatusTest, AWindowReadsItsListAgainOnlyWhenARunBeganOrEnded) {
    const RunningBackup a{"/a", 40, false, 10}, b{"/b", 5, false, 10};
    const struct {
        std::vector<RunningBackup> before, now;
        bool began_or_ended;
    } cases[] = {
        {{}, {}, false},         {{a}, {{"/a", 60, true, 11}}, false},  // the same run, further on
        {{a, b}, {b, a}, false},                                        // listed in another order
        {{}, {a}, true},         {{a, b}, {b}, true},
        {{a}, {b}, true},  // one ended as another began
    };
    for (const auto& c : cases) EXPECT_EQ(runs_began_or_ended(c.before, c.now), c.began_or_ended);
}

class RunStatusFileTest : public ::testing::Test {
protected:
    void SetUp() override { platform_.run_log = dir / "config/runs.log"; }
    std::vector<std::string> files() const {
        return test::exists(dir / "config/running") ? test::list_tree(dir / "config/running")
                                                    : std::vector<std::string>{};
    }
    test::TempDir dir;
    test::TestPlatform platform_;
    test::RecordingWindow window;
    int64_t now = kNow;
    std::function<int64_t()> clock = [this] { return now; };
};

TEST_F(RunStatusFileTest, ARunIsShownWhileItsFileLivesAndNotAfter) {
    EXPECT_TRUE(running_backups(platform_, now).empty());
    {
        RunStatusFile status(platform_, "/home/me/Docs", window, clock);
        EXPECT_EQ(status.path().rfind(dir / "config/running/", 0), 0u) << status.path();
        EXPECT_EQ(running_backups(platform_, now), (std::vector<RunningBackup>{{"/home/me/Docs", 0, false, kNow}}));
        window.begin(2, 100);
        window.bytes_read().store(40);
        ++now;
        status.update();
        EXPECT_EQ(running_backups(platform_, now),
                  (std::vector<RunningBackup>{{"/home/me/Docs", 40, false, kNow + 1}}));
        window.begin_check();
        window.checked(5, 10);
        status.update();
        const auto running = running_backups(platform_, now);
        ASSERT_EQ(running.size(), 1u);
        EXPECT_EQ(running_text(running[0]), "Checking the backup… 50 %");
        EXPECT_EQ(running_backup_of(running, "/home/me/Docs"), &running[0]);
        EXPECT_EQ(running_backup_of(running, "/home/me"), nullptr);
    }
    EXPECT_TRUE(running_backups(platform_, now).empty());
    EXPECT_TRUE(files().empty());
}

// A run that moves not at all still rewrites its file, so that it is told
// from one that died; the file of one that died is passed over, and goes.
TEST_F(RunStatusFileTest, TheFileOfARunThatDiedIsPassedOverAndThenRemoved) {
    {
        RunStatusFile status(platform_, "/still", window, clock);
        now += kRunStatusRewriteSeconds;
        status.update();
        EXPECT_EQ(running_backups(platform_, now).at(0).written, now);
    }
    const std::string place = dir / "config/running";
    const struct {
        const char* name;
        int64_t age;
        bool shown;
        bool kept;
    } cases[] = {
        {"0a", 0, true, true},
        {"0b", kRunStatusStaleSeconds, true, true},
        {"0c", kRunStatusStaleSeconds + 1, false, true},
        {"0d", 2 * 60 * 60, false, false},
    };
    for (const auto& c : cases) {
        test::write_file(place + "/" + c.name, format_run_status({std::string("/") + c.name, 1, false, now - c.age}));
    }
    test::write_file(place + "/0e", "not a status");
    // A replacement under way, and what is no run's.
    test::write_file(place + "/0a.Xy12Zq", "1 1 b\n/x");
    test::write_file(place + "/notes", "1 1 b\n/x");
    std::vector<std::string> shown;
    for (const RunningBackup& r : running_backups(platform_, now)) shown.push_back(r.folder);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"/0a", "/0b"}));
    EXPECT_EQ(files(), (std::vector<std::string>{"0a", "0a.Xy12Zq", "0b", "0c", "notes"}));
}

TEST_F(RunStatusFileTest, WithoutAPlaceForTheLogNoFileIsWritten) {
    platform_.run_log = "";
    RunStatusFile status(platform_, "/home/me/Docs", window);
    EXPECT_EQ(status.path(), "");
    EXPECT_TRUE(running_backups(platform_, now).empty());
}

// The run itself: its folder (a file named stands for it) is shown while
// it goes on, and once it has ended its line is in the log and its file gone.
class RunStatusRunTest : public RunStatusFileTest {
protected:
    test::ScopedSettings settings{dir / "config"};
};

TEST_F(RunStatusRunTest, EveryRunIsShownInItsFolderUntilItsLineIsInTheLog) {
    settings.write("Folder=" + dir / "Backups" + "\n");
    test::make_folder(dir / "Backups");
    test::make_folder(dir / "Docs");
    test::write_file(dir / "Docs/a.txt", "a");
    for (const std::string& argument : {dir / "Docs", dir / "Docs/a.txt", dir / "Missing"}) {
        std::vector<std::vector<RunningBackup>> seen;
        std::size_t logged_before_end = 0;
        window.on_call = [&](const test::WindowCall& call) {
            if (call.what == "begin" || call.what == "message") seen.push_back(running_backups(platform_));
            if (call.what == "finished") {
                logged_before_end = read_run_log(platform_).size();
                seen.push_back(running_backups(platform_));
            }
        };
        const std::size_t logged = read_run_log(platform_).size();
        run_backup(platform::current(), argument, window);
        ASSERT_GE(seen.size(), 2u) << argument;
        const std::string folder = argument == dir / "Missing" ? argument : dir / "Docs";
        ASSERT_EQ(seen.front().size(), 1u) << argument;
        EXPECT_EQ(seen.front()[0].folder, folder);
        EXPECT_TRUE(seen.back().empty()) << argument;
        EXPECT_EQ(logged_before_end, logged + 1) << argument;
        EXPECT_TRUE(files().empty()) << argument;
    }
}

}  // namespace
}  // namespace tovik
