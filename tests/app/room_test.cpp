#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/archive_name.h"
#include "app/room.h"
#include "tests/support/test_archive.h"
#include "tests/support/test_platform.h"
#include "zip/archive.h"

namespace tovik {
namespace {

constexpr uint64_t kMB = 1'000'000;

// An archive of the folder made at `time` (seconds; the date follows it).
BackupArchive archive_at(uint32_t time, uint64_t size, bool complete = true) {
    return {"/backups/Documents/Documents_" + std::to_string(time) + ".zip", {20240301, time, false}, size, complete};
}

std::vector<uint32_t> times_of(const std::vector<BackupArchive>& archives, const std::vector<std::size_t>& indexes) {
    std::vector<uint32_t> times;
    for (const std::size_t i : indexes) times.push_back(archives[i].stamp.time);
    return times;
}

TEST(RoomTest, MakesRoomFromWhatKeepLetsGoThenFromTheOldestButNeverTheNewestCompleteArchive) {
    // Listed out of order, as a folder may list them: 100 is the oldest, 500
    // the newest complete one, 600 newer but incomplete.
    const std::vector<BackupArchive> archives = {archive_at(300, 10 * kMB), archive_at(100, 10 * kMB),
                                                 archive_at(600, 10 * kMB, false), archive_at(500, 10 * kMB),
                                                 archive_at(200, 10 * kMB)};
    const struct {
        const char* what;
        uint64_t free;
        std::vector<uint32_t> by_keep;  // times of the archives Keep deletes at the end
        bool may_delete;
        bool fits;
        std::vector<uint32_t> deleted;  // in the order they go
        uint64_t freeable;
    } cases[] = {
        {"fits as it is", 50 * kMB, {100, 200}, true, true, {}, 0},
        {"keep-all deletes nothing", 5 * kMB, {}, false, false, {}, 0},
        {"what Keep lets go, oldest first, no more than it takes",
         45 * kMB,
         {200, 100, 300},
         true,
         true,
         {100},
         10 * kMB},
        {"then the oldest beyond the newest complete one", 25 * kMB, {200}, true, true, {200, 100, 300}, 30 * kMB},
        // Keep=1 would delete every one at the end, the newest complete
        // one too: that one stays here.
        {"the newest complete one is spared whatever Keep says",
         15 * kMB,
         {100, 200, 300, 500, 600},
         true,
         true,
         {100, 200, 300, 600},
         40 * kMB},
        // Deleting all that may go would not be enough: nothing goes.
        {"nothing goes for a run that still cannot be made", 1 * kMB, {200}, true, false, {}, 30 * kMB},
        // A newer incomplete archive is no "old" one: only Keep lets it go.
        {"a newer incomplete archive goes only by Keep", 2 * kMB, {}, true, false, {}, 30 * kMB},
    };
    const uint64_t needed = 50 * kMB;
    for (const auto& c : cases) {
        std::vector<std::size_t> by_keep;
        for (const uint32_t time : c.by_keep) {
            for (std::size_t i = 0; i < archives.size(); ++i) {
                if (archives[i].stamp.time == time) by_keep.push_back(i);
            }
        }
        const RoomChoice choice = choose_room(needed, c.free, archives, by_keep, c.may_delete);
        EXPECT_EQ(choice.fits, c.fits) << c.what;
        EXPECT_EQ(times_of(archives, choice.deletions), c.deleted) << c.what;
        if (!c.fits) {
            EXPECT_EQ(choice.freeable, c.freeable) << c.what;
        }
    }
}

TEST(RoomTest, WithoutACompleteArchiveTheNewestStays) {
    const std::vector<BackupArchive> archives = {archive_at(100, 10 * kMB, false), archive_at(200, 10 * kMB, false)};
    const RoomChoice choice = choose_room(30 * kMB, 5 * kMB, archives, {0, 1}, true);
    EXPECT_FALSE(choice.fits);
    EXPECT_TRUE(choice.deletions.empty());
    EXPECT_EQ(choice.freeable, 10 * kMB);
    EXPECT_EQ(times_of(archives, choose_room(12 * kMB, 5 * kMB, archives, {0, 1}, true).deletions),
              std::vector<uint32_t>{100});
}

TEST(RoomTest, KeepCountsTheRunsOwnArchiveAmongThoseItKeeps) {
    const std::vector<BackupArchive> archives = {archive_at(200, 1), archive_at(100, 1), archive_at(300, 1)};
    const struct {
        unsigned keep;
        std::vector<uint32_t> deleted;  // oldest first
    } cases[] = {{0, {}}, {1, {100, 200, 300}}, {2, {100, 200}}, {3, {100}}, {4, {}}};
    // Keep=1 deletes all three at the end, the run's own being the one kept
    // (choose_room spares the newest complete one all the same).
    for (const auto& c : cases) {
        EXPECT_EQ(times_of(archives, deleted_by_keep(platform::native(), archives, keep_newest(c.keep), 400)),
                  c.deleted)
            << c.keep;
    }
}

TEST(RoomTest, TheEstimateIsTheNewestCompleteArchiveWithinTheBoundAndAMarginStaysFree) {
    EXPECT_EQ(archive_size_estimate(std::nullopt, 900), 900u);
    EXPECT_EQ(archive_size_estimate(400, 900), 400u);
    // Files deleted since the last run: the bound is the tighter.
    EXPECT_EQ(archive_size_estimate(2000, 900), 900u);
    EXPECT_EQ(room_needed(0), uint64_t{1} << 20);
    EXPECT_EQ(room_needed(1000 * kMB), 1010 * kMB);
    EXPECT_EQ(room_needed(UINT64_MAX), UINT64_MAX);
}

// The bound holds for what the writer really writes at its worst: random
// bytes that no compressor shrinks, many empty files with long names, and
// AES's own bytes in every entry; and it is no gross overestimate.
TEST(RoomTest, NoArchiveOfTheFilesIsLargerThanTheBound) {
    test::TempDir dir;
    const struct {
        const char* what;
        std::size_t files;
        std::size_t bytes_each;
        std::size_t name_length;
        const char* password;
    } cases[] = {
        {"random bytes", 3, 300'000, 8, nullptr},
        {"random bytes with AES", 3, 300'000, 8, "secret"},
        {"empty files with long names, with AES", 200, 0, 200, "secret"},
        {"small files", 100, 1000, 30, nullptr},
    };
    for (const auto& c : cases) {
        const std::string folder = dir / std::to_string(&c - cases);
        test::make_folder(folder);
        uint64_t bytes = 0;
        uint64_t path_bytes = 0;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < c.files; ++i) {
            std::string name = std::to_string(i);
            name.insert(0, c.name_length > name.size() ? c.name_length - name.size() : 0, 'n');
            std::string content(c.bytes_each, '\0');
            uint64_t state = 0x9E3779B97F4A7C15u * (i + 1);
            for (char& byte : content) {
                state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                byte = static_cast<char>(state);
            }
            paths.push_back(folder + "/" + name);
            test::write_file(paths.back(), content);
            bytes += content.size();
            path_bytes += paths.back().size();
        }
        const std::string zip = dir / (std::to_string(&c - cases) + ".zip");
        auto archive = test::create_archive(zip, c.password, Encryption::aes256);
        ASSERT_NE(archive, nullptr);
        for (const std::string& path : paths)
            ASSERT_EQ(archive->add(test::backed_up_name(path), path), ArchiveResult::ok);
        ASSERT_EQ(archive->close(), ArchiveResult::ok);
        const uint64_t written = platform::native().file_size(zip);
        const uint64_t bound = archive_size_bound(c.files, bytes, path_bytes);
        // With the longest comment a run could give it, which these lack.
        EXPECT_LE(written + 65535, bound) << c.what;
        EXPECT_LE(bound - 65535, written + written / 20 + c.files * 300) << c.what;
    }
}

TEST(RoomTest, MessagesGiveBothNumbersAndWhatToDo) {
    EXPECT_EQ(room_refusal_text("Documents", 9'800 * kMB, "/media/usb", 2'100 * kMB, true, 0),
              "The backup of Documents needs about 9.8 GB, and /media/usb has 2.1 GB free. Free some space, or set "
              "Keep to delete old backups.");
    EXPECT_EQ(room_refusal_text("Documents", 9'800 * kMB, "/media/usb", 2'100 * kMB, false, 900 * kMB),
              "The backup of Documents needs about 9.8 GB, and /media/usb has 2.1 GB free, 3.0 GB with every old "
              "backup of Documents deleted that may go to make room (the newest complete backup always stays). Free "
              "some space.");
    EXPECT_EQ(room_refusal_text("Documents", 9'800 * kMB, "/media/usb", 2'100 * kMB, false, 0),
              "The backup of Documents needs about 9.8 GB, and /media/usb has 2.1 GB free (the newest complete "
              "backup always stays). Free some space.");
    EXPECT_EQ(room_deleted_text("Documents", {"/media/usb/Documents/a.zip", "/media/usb/Documents/b.zip"}, 9'800 * kMB,
                                "/media/usb", 2'100 * kMB),
              "Deleted 2 old backups of Documents to make room: /media/usb/Documents/a.zip, "
              "/media/usb/Documents/b.zip. The backup needs about 9.8 GB, and /media/usb had 2.1 GB free.");
    EXPECT_EQ(room_deleted_text("Documents", {"/media/usb/Documents/a.zip"}, 9'800 * kMB, "/media/usb", 2'100 * kMB)
                  .substr(0, 45),
              "Deleted 1 old backup of Documents to make roo");
}

}  // namespace
}  // namespace tovik
