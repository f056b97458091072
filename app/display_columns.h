// Lines measured as a terminal draws them: in columns, not bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovik {

// The columns that UTF-8 text takes: most characters one, the wide ones of
// East Asian scripts and emoji two, combining marks none.
std::size_t display_columns(std::string_view utf8);

// The longest start of `line` that takes fewer columns than the terminal
// has: a line that reached the last column would wrap on some terminals, and
// each redraw of a status line would then add a line. Whole characters only.
std::string fit_to_terminal(std::string_view line, std::size_t terminal_columns);

}  // namespace tovik
