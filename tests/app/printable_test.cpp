#include <gtest/gtest.h>

#include "app/printable.h"

namespace tovik {
namespace {

TEST(Printable, EscapesWhatCouldDriveATerminalOrIsNoText) {
    const struct {
        const char* what;
        std::string name;
        std::string shown;
    } cases[] = {
        {"plain", "Projects/a.txt", "Projects/a.txt"},
        {"UTF-8 of every length", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"control characters", "a\x1B[2J\tb\x7F", "a\\x1B[2J\\x09b\\x7F"},
        {"C1 control characters",
         "a\xC2\x9B"
         "b\xC2\x85",
         "a\\u009Bb\\u0085"},
        {"a Latin-1 name", "caf\xE9.txt", "caf\\xE9.txt"},
        {"a stray continuation byte",
         "a\x80"
         "b",
         "a\\x80b"},
        {"a sequence cut short", "a\xE2\x82", "a\\xE2\\x82"},
        {"an overlong form", "\xC0\xAF", "\\xC0\\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"a lead byte before a control character", "\xC3\x1B", "\\xC3\\x1B"},
    };
    for (const auto& c : cases) EXPECT_EQ(printable(c.name), c.shown) << c.what;
}

}  // namespace
}  // namespace tovik
