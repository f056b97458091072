#pragma once

#include <string>

#include "platform/progress_window.h"

namespace tovik {

inline constexpr std::size_t kFolderCapacity = 259;
inline constexpr std::size_t kPasswordCapacity = 128;
inline constexpr std::size_t kExcludeCapacity = 255;
inline constexpr std::size_t kIncludeCapacity = 255;
inline constexpr unsigned kFinishPauseMs = 200;

inline constexpr const char* kMessageSetFolder = "Please set the backup folder!";
inline constexpr const char* kMessageCannotCreateFolder = "Can not create folder!";
inline constexpr const char* kMessageCannotCreateArchive = "Can not create backup file!";
inline constexpr const char* kMessagePasswordTooLong = "The password is too long! Use at most 127 characters.";
inline constexpr const char* kMessagePathTooLong = "The path is too long!";

struct BackupSettings {
    std::string folder;
    std::string password;
    std::string exclude;
    std::string include;
};

// The whole job of one program start: back up the folder of `source_path`
// (the folder itself, or the one that holds the named file) into a new
// date-stamped archive. Every outcome ends with window.run_finished().
void run_backup(const std::string& source_path, platform::ProgressWindow& window);

}  // namespace tovik
