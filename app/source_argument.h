#pragma once

#include <string>
#include <string_view>

namespace tovik {

// The path as the command line gives it: a leading double quote goes, and
// so does the last character when it is the closing quote.
inline std::string source_from_command_line(std::string_view line) {
    if (line.starts_with('"')) {
        line.remove_prefix(1);
        if (line.ends_with('"')) line.remove_suffix(1);
    }
    return std::string(line);
}

}  // namespace tovik
