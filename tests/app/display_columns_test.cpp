#include <gtest/gtest.h>

#include <string>

#include "app/display_columns.h"

namespace tovik {
namespace {

TEST(DisplayColumns, CharactersAreCountedAsTheTerminalDrawsThem) {
    const struct {
        const char* what;
        std::string text;
        std::size_t columns;
    } cases[] = {
        {"ASCII", "Tovik Backup", 12},
        {"an ellipsis, three bytes", "Checking the backup\u2026", 20},
        {"Cyrillic, two bytes each", "\u0436\u0436\u0436", 3},
        {"CJK, wide", "\u65e5\u672c", 4},
        {"an emoji beyond the first plane", "\U0001F600!", 3},
        {"a combining accent", "e\u0301", 1},
        {"a stray byte",
         "a\xff"
         "b",
         3},
        {"empty", "", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(display_columns(c.text), c.columns) << c.what;
}

TEST(DisplayColumns, ALineIsCutToOneColumnLessThanTheTerminalHas) {
    const std::string status =
        "Tovik Backup [##########....................] 1,234 of 4,939 files, 312 MB of 1.2 GB, "
        "about 2 minutes left  (Ctrl+C aborts)";
    const struct {
        const char* what;
        std::string line;
        std::size_t terminal;
        std::string fitted;
    } cases[] = {
        {"80 columns", status, 80, status.substr(0, 79)},
        {"40 columns", status, 40, status.substr(0, 39)},
        {"wide enough", status, 200, status},
        {"exactly one column more than the line", "abc", 4, "abc"},
        {"exactly as wide as the line", "abc", 3, "ab"},
        {"one column", "abc", 1, ""},
        {"no columns known", "abc", 0, ""},
        {"an ellipsis is kept whole", "Checking\u2026 more", 10, "Checking\u2026"},
        {"a wide character that would pass the edge goes", "ab\u65e5\u672c", 5, "ab\u65e5"},
        {"a wide character that just fits", "ab\u65e5\u672c", 7, "ab\u65e5\u672c"},
        {"a combining accent stays with its letter", "e\u0301x", 2, "e\u0301"},
        {"Cyrillic counted by characters", "\u0436\u0436\u0436\u0436", 3, "\u0436\u0436"},
    };
    for (const auto& c : cases) {
        const std::string fitted = fit_to_terminal(c.line, c.terminal);
        EXPECT_EQ(fitted, c.fitted) << c.what;
        EXPECT_LT(display_columns(fitted), std::max<std::size_t>(c.terminal, 1)) << c.what;
    }
}

}  // namespace
}  // namespace tovik
