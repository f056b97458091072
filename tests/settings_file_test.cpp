#include <gtest/gtest.h>

#include "platform/posix/settings_file.h"

namespace tovik::platform {
namespace {

TEST(SettingsFile, ValuesAreTheRawBytesAfterTheFirstEquals) {
    const auto map = parse_settings("Folder=/home/me/Backups\r\nPassword=a=b c \nexclude=.tmp;.bak\nnoise\nInclude=\n");
    std::string v;
    EXPECT_EQ(lookup_setting(map, "Folder", 259, v), SettingStatus::ok);
    EXPECT_EQ(v, "/home/me/Backups");
    EXPECT_EQ(lookup_setting(map, "Password", 128, v), SettingStatus::ok);
    EXPECT_EQ(v, "a=b c ");
    EXPECT_EQ(lookup_setting(map, "Exclude", 255, v), SettingStatus::ok);  // names ignore case
    EXPECT_EQ(v, ".tmp;.bak");
    EXPECT_EQ(lookup_setting(map, "Include", 255, v), SettingStatus::ok);
    EXPECT_EQ(v, "");
    EXPECT_EQ(lookup_setting(map, "Missing", 255, v), SettingStatus::missing);
}

TEST(SettingsFile, CapacityCountsTheTerminator) {
    const auto map = parse_settings("P127=" + std::string(127, 'p') + "\nP128=" + std::string(128, 'p') + "\n");
    std::string v;
    EXPECT_EQ(lookup_setting(map, "P127", 128, v), SettingStatus::ok);
    EXPECT_EQ(v.size(), 127u);
    EXPECT_EQ(lookup_setting(map, "P128", 128, v), SettingStatus::too_large);
}

}  // namespace
}  // namespace tovik::platform
