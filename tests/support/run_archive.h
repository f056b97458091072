// An archive on the disk as a backup run names and marks it, for the tests
// of what reads a backup folder (rows, reminders, restore, Keep).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/archive_name.h"
#include "app/backup_archives.h"
#include "tests/support/test_archive.h"
#include "tests/support/test_platform.h"

namespace tovik::test {

// An archive of `source` under `backups`, made at `seconds` on `date` (the
// local date a run there would name it by), complete or not, holding the
// file at `file` under the name a run gives the path `stored`.
inline std::string run_archive(const std::string& backups, const std::string& source,
                               const platform::CalendarDate& date, int64_t seconds, bool complete,
                               const std::string& stored, const std::string& file) {
    const BackupIdentity identity = backup_identity(backups, source);
    make_folder(identity.folder);
    const std::string path = archive_path(backups, identity.base, date, seconds);
    std::unique_ptr<Archive> archive = create_archive(path, "");
    EXPECT_NE(archive, nullptr) << path;
    if (archive == nullptr) return path;
    EXPECT_EQ(archive->add(backed_up_name(stored), file), ArchiveResult::ok);
    const std::string origin = origin_comment(source);
    EXPECT_TRUE(archive->set_comment(complete ? origin : incomplete_comment(origin, "1 file")));
    EXPECT_EQ(archive->close(), ArchiveResult::ok);
    return path;
}

}  // namespace tovik::test
