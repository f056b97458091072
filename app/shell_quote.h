// A path as one word of a POSIX shell's command line, for the commands that
// a message asks the user to paste.
#pragma once

#include <string>
#include <string_view>

namespace tovik {

// Single quotes, each ' inside written as '\'' so that pasting it runs
// nothing of the path. A path with control characters, which a message must
// not write raw, is written as $'...' with escapes instead (bash, zsh, ksh
// and current dash read it).
std::string shell_quoted(std::string_view path);

}  // namespace tovik
