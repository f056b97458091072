#include <gtest/gtest.h>

#include <optional>

#include "platform/posix/settings_file.h"

namespace tovik::platform {
namespace {

using namespace std::string_literals;

TEST(SettingsFile, LinesAsPeopleTypeThem) {
    const struct {
        const char* what;
        std::string content;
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
        {"line ends converted twice", "# x\r\r\nPassword=secret \r\r\n", "secret ", {"Password"}},
        {"carriage returns and no line feed", "Password=secret\r\r", "secret", {"Password"}},
        {"no line feed at the end", "Password=secret", "secret", {"Password"}},
        {"name in another case", "PASSWORD=secret\n", "secret", {"PASSWORD"}},
        {"the last of two lines", "Password=one\nPassword=two\n", "two", {"Password", "Password"}},
        {"comments and blank lines", "\n# Password=no\n   # indented\n\t\n\nPassword=yes\n", "yes", {"Password"}},
        {"a NUL stays in the value", "Password=\0secret\n"s, "\0secret"s, {"Password"}},
        {"empty value", "Password=\n", "", {"Password"}},
        {"misspelt name", "Pasword=secret\n", std::nullopt, {"Pasword"}},
        {"a byte-order mark later is part of the name",
         "Folder=x\n\xEF\xBB\xBFPassword=secret\n",
         std::nullopt,
         {"Folder", "\xEF\xBB\xBFPassword"}},
        {"no equals sign", "Password secret\n", std::nullopt, {""}},
        {"nothing before the equals sign", " =secret\n", std::nullopt, {""}},
    };
    for (const auto& c : cases) {
        const SettingsFile file = parse_settings(c.content);
        const auto found = file.values.find("password");
        EXPECT_EQ(found == file.values.end() ? std::nullopt : std::optional(found->second), c.password) << c.what;
        std::vector<std::string> names;
        for (const auto& stored : file.names) names.push_back(stored.name);
        EXPECT_EQ(names, c.names) << c.what;
    }
}

TEST(SettingsFile, LinesAreNumberedFromOneCountingCommentsAndBlankLines) {
    const SettingsFile file = parse_settings("# comment\n\nFolder=/b\nnonsense\n");
    ASSERT_EQ(file.names.size(), 2u);
    EXPECT_EQ(file.names[0].line, 3);
    EXPECT_EQ(file.names[1].line, 4);
    EXPECT_EQ(file.names[1].name, "");
}

TEST(SettingsFile, LookupRefusesANulAndCountsTheTerminator) {
    const auto map = parse_settings("P127=" + std::string(127, 'p') + "\nP128=" + std::string(128, 'p') +
                                    "\nNul=ab\0cd\nNulAtEnd=abcd\0\nLongNul="s + std::string(200, 'p') + "\0\n"s)
                         .values;
    const struct {
        const char* name;
        SettingStatus status;
        std::size_t size;
    } cases[] = {
        {"P127", SettingStatus::ok, 127},         {"P128", SettingStatus::too_large, 0},
        {"Nul", SettingStatus::holds_nul, 0},     {"NulAtEnd", SettingStatus::holds_nul, 0},
        {"LongNul", SettingStatus::holds_nul, 0}, {"Missing", SettingStatus::missing, 0},
    };
    for (const auto& c : cases) {
        std::string v;
        EXPECT_EQ(lookup_setting(map, c.name, 128, v), c.status) << c.name;
        EXPECT_EQ(v.size(), c.size) << c.name;
    }
}

TEST(SettingsFile, LimitsCountCharactersNotBytes) {
    const struct {
        const char* what;
        std::string letter;
    } scripts[] = {{"Latin", "e"},
                   {"Latin with accents", "\u00e9"},
                   {"Cyrillic", "\u0436"},
                   {"CJK", "\u65e5"},
                   {"beyond the first plane", "\U0001F600"}};
    for (const auto& script : scripts) {
        std::string at, past;
        for (int i = 0; i < 127; ++i) at += script.letter;
        past = at + script.letter;
        const auto map = parse_settings("At=" + at + "\nPast=" + past + "\n").values;
        std::string v;
        EXPECT_EQ(lookup_setting(map, "At", 128, v), SettingStatus::ok) << script.what;
        EXPECT_EQ(v, at) << script.what;
        EXPECT_EQ(lookup_setting(map, "Past", 128, v), SettingStatus::too_large) << script.what;
    }
}

// The window writes the values it owns and keeps every other line in place.
TEST(SettingsFile, RewriteKeepsWhatItDoesNotOwn) {
    const SettingValues values{{"Folder", "/new"}, {"Password", "pass word "}};
    const struct {
        const char* what;
        std::string before;
        std::string after;
    } cases[] = {
        {"no file", "", "Folder=/new\nPassword=pass word \n"},
        {"values replaced in place", "# mine\nFolder=/old\nExtra=1\nPassword=x\n# end\n",
         "# mine\nFolder=/new\nExtra=1\nPassword=pass word \n# end\n"},
        {"a missing name is added at the end", "# mine\nFolder=/old\n", "# mine\nFolder=/new\nPassword=pass word \n"},
        {"blanks and case of a replaced line", "  folder = /old\n", "Folder=/new\nPassword=pass word \n"},
        {"later lines of a name go", "Folder=/a\nX=1\nFolder=/b\n", "Folder=/new\nX=1\nPassword=pass word \n"},
        {"no line feed at the end", "X=1", "X=1\nFolder=/new\nPassword=pass word \n"},
        {"carriage returns stay", "Folder=/old\r\nX=1\r\n", "Folder=/new\r\nX=1\r\nPassword=pass word \n"},
        {"byte-order mark stays",
         "\xEF\xBB\xBF"
         "Folder=/old\n",
         "\xEF\xBB\xBF"
         "Folder=/new\nPassword=pass word \n"},
        {"lines that are no setting stay", "what is this\n\n=x\n",
         "what is this\n\n=x\nFolder=/new\nPassword=pass word \n"},
        {"a commented-out value stays a comment", "#Folder=/old\n", "#Folder=/old\nFolder=/new\nPassword=pass word \n"},
        {"a value with a NUL is replaced", "Password=\0x\n"s, "Password=pass word \nFolder=/new\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rewrite_settings(c.before, values), c.after) << c.what;
        // What was written reads back as written.
        const auto map = parse_settings(rewrite_settings(c.before, values)).values;
        EXPECT_EQ(map.at("folder"), "/new") << c.what;
        EXPECT_EQ(map.at("password"), "pass word ") << c.what;
    }
}

}  // namespace
}  // namespace tovik::platform
