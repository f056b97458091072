// Small text files of the program's own, such as the log of runs, which
// processes side by side append to and replace in turn.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/result.h"

namespace tovik::platform {

class ProgramFiles {
public:
    virtual ~ProgramFiles() = default;

    // Small text files of the program's own beside the settings (the log
    // of runs). Where the log of runs is kept: beside the settings file on
    // POSIX, in the user's local application data on Windows; empty when
    // the system names no such place.
    virtual std::string run_log_path() = 0;
    // A file's bytes, when it is there, can be read and holds at most
    // `limit` of them; a failure otherwise.
    virtual Result<std::string> read_small_file(const std::string& path, std::size_t limit) = 0;
    // Adds `bytes` at the end of the file in one write, creating the file
    // (readable by its owner alone) and its folder when missing, so that
    // the lines of processes that append side by side never mix.
    virtual Done append_to_file(const std::string& path, std::string_view bytes) = 0;
    // Replaces the file's content whole: the old content or the new one,
    // never part of either.
    virtual Done replace_file(const std::string& path, std::string_view bytes) = 0;
    // Waits for a lock of the file at `path` (made, empty, when missing,
    // with its folder), which is this process's until unlock_file, so that
    // the processes that append to and replace one small file take turns;
    // the system lets it go when its process ends, however it ends. A
    // failure when it cannot be taken there.
    virtual Done lock_file(const std::string& path, FileHandle& lock) = 0;
    virtual void unlock_file(FileHandle lock) = 0;
};

}  // namespace tovik::platform
