#include "app/display_columns.h"

#include <cstdint>

namespace tovik {

namespace {

// One character of UTF-8: its code point and its length in bytes. A stray
// byte counts as a character of its own, as a terminal shows it.
struct Character {
    uint32_t code;
    std::size_t length;
};

Character next_character(std::string_view text) {
    const auto byte = static_cast<unsigned char>(text[0]);
    std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (length > text.size()) length = 1;
    uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto follow = static_cast<unsigned char>(text[i]);
        if ((follow & 0xC0) != 0x80) return {byte, 1};
        code = (code << 6) | (follow & 0x3F);
    }
    return {code, length};
}

int columns_of(uint32_t code) {
    if ((code >= 0x0300 && code <= 0x036F) || code == 0x200B || (code >= 0xFE00 && code <= 0xFE0F)) return 0;
    const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF && code != 0x303F) ||
                      (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                      (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                      (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x1F300 && code <= 0x1F64F) ||
                      (code >= 0x1F900 && code <= 0x1F9FF) || (code >= 0x20000 && code <= 0x3FFFD);
    return wide ? 2 : 1;
}

}  // namespace

std::size_t display_columns(std::string_view utf8) {
    std::size_t columns = 0;
    while (!utf8.empty()) {
        const Character c = next_character(utf8);
        columns += static_cast<std::size_t>(columns_of(c.code));
        utf8.remove_prefix(c.length);
    }
    return columns;
}

std::string fit_to_terminal(std::string_view line, std::size_t terminal_columns) {
    const std::size_t room = terminal_columns > 0 ? terminal_columns - 1 : 0;
    std::size_t used = 0;
    std::size_t bytes = 0;
    while (bytes < line.size()) {
        const Character c = next_character(line.substr(bytes));
        const auto columns = static_cast<std::size_t>(columns_of(c.code));
        if (used + columns > room) break;
        used += columns;
        bytes += c.length;
    }
    return std::string(line.substr(0, bytes));
}

}  // namespace tovik
