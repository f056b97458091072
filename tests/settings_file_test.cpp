/*
 * Checks parse_settings and lookup_setting on text held in memory. Parsing yields two views of the
 * same lines: values, searched by name, and names, which lists them in file order with their line
 * numbers. The first test compares both views row by row, the second pins the numbering, and the
 * third hands parsed values to lookup_setting with a size limit.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/posix/settings_file.h"

namespace tovik::platform {
namespace {

using namespace std::string_literals;

TEST(SettingsFile, LinesAsPeopleTypeThem) {
    const struct {
        const char* what;
        // A row with a NUL needs the s suffix, since a plain literal is converted as a C string
        // and would end at its first NUL.
        std::string content;
        // An empty value is not a missing one: "Password=" gives "", a misspelt name gives
        // nullopt.
        std::optional<std::string> password;  // nullopt: no Password line taken
        std::vector<std::string> names;       // names of the lines that are not blank or comments
    } cases[] = {
        {"plain", "Password=secret\n", "secret", {"Password"}},
        {"blanks around the equals sign", "Password = secret\n", "secret", {"Password"}},
        {"tabs around the equals sign", "Password\t=\tsecret\n", "secret", {"Password"}},
        {"blanks before the name", "  Password=secret\n", "secret", {"Password"}},
        {"inner and trailing blanks stay", "Password= pass word  \n", "pass word  ", {"Password"}},
        {"an equals sign in the value", "Password=a=b\n", "a=b", {"Password"}},
        {"byte-order mark", "\xEF\xBB\xBFPassword=secret\n", "secret", {"Password"}},
        {"byte-order mark before a comment", "\xEF\xBB\xBF# mine\nPassword=secret\n", "secret", {"Password"}},
        {"carriage returns", "# x\r\nPassword=secret\r\n", "secret", {"Password"}},
        {"no line feed at the end", "Password=secret", "secret", {"Password"}},
        {"name in another case", "PASSWORD=secret\n", "secret", {"PASSWORD"}},
        {"the last of two lines", "Password=one\nPassword=two\n", "two", {"Password", "Password"}},
        {"comments and blank lines", "\n# Password=no\n   # indented\n\t\n\nPassword=yes\n", "yes", {"Password"}},
        {"a NUL stays in the value", "Password=\0secret\n"s, "\0secret"s, {"Password"}},
        {"empty value", "Password=\n", "", {"Password"}},
        {"misspelt name", "Pasword=secret\n", std::nullopt, {"Pasword"}},
        {"a byte-order mark later is part of the name", "Folder=x\n\xEF\xBB\xBFPassword=secret\n", std::nullopt,
         {"Folder", "\xEF\xBB\xBFPassword"}},
        {"no equals sign", "Password secret\n", std::nullopt, {""}},
        {"nothing before the equals sign", " =secret\n", std::nullopt, {""}},
    };
    for (const auto& c : cases) {
        const SettingsFile file = parse_settings(c.content);
        // The key is in lower case even for the PASSWORD row, whose name must still come back from
        // names as typed.
        const auto found = file.values.find("password");
        EXPECT_EQ(found == file.values.end() ? std::nullopt : std::optional(found->second), c.password) << c.what;
        std::vector<std::string> names;
        // Duplicates stay: two Password lines give two names, although values holds just the last.
        for (const auto& stored : file.names) names.push_back(stored.name);
        EXPECT_EQ(names, c.names) << c.what;
    }
}

TEST(SettingsFile, LinesAreNumberedFromOneCountingCommentsAndBlankLines) {
    // The comment and the blank line use up numbers 1 and 2 but get no entry in names.
    const SettingsFile file = parse_settings("# comment\n\nFolder=/b\nnonsense\n");
    ASSERT_EQ(file.names.size(), 2u);
    EXPECT_EQ(file.names[0].line, 3);
    EXPECT_EQ(file.names[1].line, 4);
    EXPECT_EQ(file.names[1].name, "");
}

TEST(SettingsFile, LookupRefusesANulAndCountsTheTerminator) {
    // With the terminator, P127 needs 128 bytes and just fits the limit; P128 needs 129.
    const auto map = parse_settings("P127=" + std::string(127, 'p') + "\nP128=" + std::string(128, 'p') +
                                    "\nNul=ab\0cd\nNulAtEnd=abcd\0\nLongNul="s + std::string(200, 'p') + "\0\n"s)
                         .values;
    // LongNul breaks both rules, with 201 bytes and a NUL, and must report the NUL.
    const struct {
        const char* name;
        SettingStatus status;
        std::size_t size;
    } cases[] = {
        {"P127", SettingStatus::ok, 127},
        {"P128", SettingStatus::too_large, 0},
        {"Nul", SettingStatus::holds_nul, 0},
        {"NulAtEnd", SettingStatus::holds_nul, 0},
        {"LongNul", SettingStatus::holds_nul, 0},
        {"Missing", SettingStatus::missing, 0},
    };
    for (const auto& c : cases) {
        // A fresh string for each row, so size 0 shows that a refusal leaves nothing in it.
        std::string v;
        EXPECT_EQ(lookup_setting(map, c.name, 128, v), c.status) << c.name;
        EXPECT_EQ(v.size(), c.size) << c.name;
    }
}

}  // namespace
}  // namespace tovik::platform
