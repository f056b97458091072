// The command lines that get files back, the same on Linux and Windows:
//   tovik-backup --list ARCHIVE
//   tovik-backup --restore ARCHIVE [--to FOLDER] [--replace] [--] [PATH...]
// and what --list prints.
#pragma once

#include <string>
#include <vector>

#include "app/restore.h"

namespace tovik {

struct RestoreCommand {
    enum class Kind { none, list, restore } kind = Kind::none;
    std::string archive;
    std::string to;  // empty: where the files were
    bool replace = false;
    std::vector<std::string> paths;  // empty: everything
    // Why the command line is wrong (exit status 2); empty when it is not.
    std::string error;
};

// The arguments after the program's name; Kind::none when they begin with
// neither --list nor --restore.
RestoreCommand parse_restore_command(const std::vector<std::string>& args);

// What --restore asks for: its archive, paths and folder, the settings'
// password, and a differing file kept beside unless --replace; the asking
// and the progress are the front end's.
RestoreRequest restore_request(platform::Platform& os, const RestoreCommand& command);

// The lines --list prints: the backup's files as a restore names them, each
// with its time (local) and size, "2024-12-09 09:15  1,234  docs/a.txt";
// a folder's entry ends in '/', a refused one says why.
std::vector<std::string> listing_lines(platform::Platform& os, const BackupListing& listing);

}  // namespace tovik
