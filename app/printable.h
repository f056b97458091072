// Names that come from the disk or the settings store, as a message may show
// them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovik {

// Control characters (and the C1 ones, which UTF-8 spells as two bytes)
// escaped as \x1B or \u009B, so that a name can neither drive the terminal
// nor break a report's lines, and still tells which byte it held. Bytes that
// are no UTF-8 (a name written in another encoding) are escaped as \xFF
// too: the same text then shows on a terminal and in a window, which would
// show each as U+FFFD and warn.
std::string printable(std::string_view name);

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0
// where its first byte begins none (a stray continuation byte, an overlong
// form, a surrogate, past U+10FFFF, or cut short).
std::size_t utf8_sequence(std::string_view text);

}  // namespace tovik
