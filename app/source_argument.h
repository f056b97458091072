#pragma once

#include <string>
#include <string_view>

namespace tovik {

// The path as the command line gives it: a leading double quote drops the
// first and the last character (no closing quote is looked for).
inline std::string source_from_command_line(std::string_view line) {
    if (!line.empty() && line.front() == '"') {
        return line.size() >= 2 ? std::string(line.substr(1, line.size() - 2)) : std::string();
    }
    return std::string(line);
}

}  // namespace tovik
