// What Open the last backup and Show in folder say when the system has no
// program for what they hand it: the same words on Linux and on Windows,
// and what the user can do about it.
#pragma once

#include <string>

namespace tovik {

enum class Opened { zip_file, folder };

std::string no_program_message(Opened what);

}  // namespace tovik
