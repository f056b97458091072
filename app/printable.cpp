#include "app/printable.h"

#include <cstdio>

namespace tovik {

std::size_t utf8_sequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(0);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (first < 0x80) return 1;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0) low = 0xA0;
        if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0) low = 0x90;
        if (first == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
    }
    return length;
}

std::string printable(std::string_view name) {
    std::string text;
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const std::size_t length = utf8_sequence(name.substr(i));
        char escaped[8];
        if (length == 0 || byte < 0x20 || byte == 0x7F) {
            // A control character, or a byte of no character at all (a
            // name in another encoding): a window would show U+FFFD for it.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
            ++i;
        } else if (byte == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned char>(name[i + 1]));
            text += escaped;
            i += 2;
        } else {
            text.append(name.substr(i, length));
            i += length;
        }
    }
    return text;
}

}  // namespace tovik
