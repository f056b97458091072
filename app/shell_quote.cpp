/*
 * Turns a path into one shell word, in plain single quotes unless a control character calls for
 * escapes.
 */
#include "app/shell_quote.h"

#include <algorithm>
#include <cstdio>

namespace tovik {

namespace {

// Without the cast, UTF-8 bytes are negative where char is signed and would count as control
// characters.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

}  // namespace

std::string shell_quoted(std::string_view path) {
    std::string quoted;
    if (std::none_of(path.begin(), path.end(), is_control)) {
        quoted = "'";
        for (const char c : path) {
            if (c == '\'') {
                quoted += "'\\''";
            } else {
                quoted += c;
            }
        }
        return quoted + "'";
    }
    quoted = "$'";
    for (const char c : path) {
        if (is_control(c)) {
            char escaped[8];
            // Always two digits, bash's maximum: a newline before A gives \x0AA, still read as two
            // characters.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
            quoted += escaped;
        } else {
            if (c == '\'' || c == '\\') quoted += '\\';
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace tovik
