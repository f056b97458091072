#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/settings.h"
#include "app/shell_quote.h"
#include "tests/support/test_platform.h"

namespace tovik {
namespace {

using namespace std::string_literals;

class SettingsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::TestPlatform platform_;
    test::ScopedSettings settings{dir / "config"};
};

// What a run makes of a settings file: every typing error that could weaken
// the protection asked for is refused, before anything is created.
TEST_F(SettingsTest, TypingErrorsNeverWeakenTheProtection) {
    const std::string unknown =
        "! The settings are Folder, Password, Encryption, Exclude, Include, ExcludeFolders, DotFolders, Keep, KeepMonths and Verify.";
    const struct {
        const char* what;
        std::string content;
        SettingsState state;
        std::string message;  // when not ready
        std::string password;
        Encryption encryption;
    } cases[] = {
        {"plain", "Folder=/b\nPassword=secret\n", SettingsState::ready, "", "secret", Encryption::zip_crypto},
        {"blanks around the equals sign", "Folder=/b\nPassword = secret\n", SettingsState::ready, "", "secret",
         Encryption::zip_crypto},
        {"blank before the name", "Folder=/b\n Password=secret\n", SettingsState::ready, "", "secret",
         Encryption::zip_crypto},
        {"byte-order mark before the Password line", "\xEF\xBB\xBFPassword=secret\nFolder=/b\n", SettingsState::ready,
         "", "secret", Encryption::zip_crypto},
        {"byte-order mark before the Folder line",
         "\xEF\xBB\xBF"
         "Folder=/b\nPassword=secret\n",
         SettingsState::ready, "", "secret", Encryption::zip_crypto},
        {"AES with blanks", "Folder=/b\nPassword=secret\nEncryption = AES-256\n", SettingsState::ready, "", "secret",
         Encryption::aes256},
        {"AES in small letters", "Folder=/b\nPassword=secret\nencryption=aes-256\n", SettingsState::ready, "", "secret",
         Encryption::aes256},
        {"trailing blanks of a password stay", "Folder=/b\nPassword=pass word \n", SettingsState::ready, "",
         "pass word ", Encryption::zip_crypto},
        {"comments and blank lines", "# my settings\n\nFolder=/b\n  # Pasword=x\n", SettingsState::ready, "", "",
         Encryption::zip_crypto},
        {"NUL before the password", "Folder=/b\nPassword=\0secret\n"s, SettingsState::refused,
         "The Password setting holds a NUL character!", "", Encryption::zip_crypto},
        {"NUL inside the password", "Folder=/b\nPassword=sec\0ret\n"s, SettingsState::refused,
         "The Password setting holds a NUL character!", "", Encryption::zip_crypto},
        {"NUL before the encryption", "Folder=/b\nPassword=secret\nEncryption=\0AES-256\n"s, SettingsState::refused,
         "The Encryption setting holds a NUL character!", "", Encryption::zip_crypto},
        {"NUL in the Folder", "Folder=/b\0/c\n"s, SettingsState::refused, "The Folder setting holds a NUL character!",
         "", Encryption::zip_crypto},
        {"NUL in Exclude", "Folder=/b\nExclude=.tmp\0.doc\n"s, SettingsState::refused,
         "The Exclude setting holds a NUL character!", "", Encryption::zip_crypto},
        {"NUL in Include", "Folder=/b\nInclude=.doc\0\n"s, SettingsState::refused,
         "The Include setting holds a NUL character!", "", Encryption::zip_crypto},
        {"misspelt Password", "Folder=/b\nPasword=secret\n", SettingsState::refused,
         "Unknown setting Pasword" + unknown, "", Encryption::zip_crypto},
        {"misspelt Encryption", "Folder=/b\nPassword=secret\nEncrytion=AES-256\n", SettingsState::refused,
         "Unknown setting Encrytion" + unknown, "", Encryption::zip_crypto},
        {"misspelt even without a Folder", "Pasword=secret\n", SettingsState::refused,
         "Unknown setting Pasword" + unknown, "", Encryption::zip_crypto},
        {"a control character in a name is shown escaped", "Folder=/b\nPass\x01word=secret\n", SettingsState::refused,
         "Unknown setting Pass\\x01word" + unknown, "", Encryption::zip_crypto},
        {"no equals sign", "Folder=/b\nPassword secret\n", SettingsState::refused,
         "Line 2 of the settings file is not a setting! Write Name=value, or # before a comment.", "",
         Encryption::zip_crypto},
        {"no Folder", "Password=secret\n", SettingsState::no_folder, "Please set the backup folder!", "secret",
         Encryption::zip_crypto},
        {"Folder default", "Folder=default\n", SettingsState::no_folder, "Please set the backup folder!", "",
         Encryption::zip_crypto},
        {"Folder default after blanks", "Folder = default\n", SettingsState::no_folder, "Please set the backup folder!",
         "", Encryption::zip_crypto},
        {"a password undone by an empty one", "Folder=/b\nPassword=secret\nPassword=\n", SettingsState::refused,
         "The Password setting is given twice, on lines 2 and 3 of the settings file! Keep one of them.", "",
         Encryption::zip_crypto},
        {"a password undone in capitals", "Folder=/b\nPassword=secret\n\n# off\nPASSWORD=\n", SettingsState::refused,
         "The Password setting is given twice, on lines 2 and 5 of the settings file! Keep one of them.", "",
         Encryption::zip_crypto},
        {"AES undone by an empty Encryption", "Folder=/b\nPassword=secret\nEncryption=AES-256\nEncryption=\n",
         SettingsState::refused,
         "The Encryption setting is given twice, on lines 3 and 4 of the settings file! Keep one of them.", "",
         Encryption::zip_crypto},
        {"the same value twice", "Folder=/b\nKeep=3\nkeep = 3\n", SettingsState::refused,
         "The Keep setting is given twice, on lines 2 and 3 of the settings file! Keep one of them.", "",
         Encryption::zip_crypto},
        {"three times names the first two", "Folder=/b\nVerify=0\nVerify=\nVerify=1\n", SettingsState::refused,
         "The Verify setting is given twice, on lines 2 and 3 of the settings file! Keep one of them.", "",
         Encryption::zip_crypto},
        {"twice even without a Folder", "Password=a\nPassword=\n", SettingsState::refused,
         "The Password setting is given twice, on lines 1 and 2 of the settings file! Keep one of them.", "",
         Encryption::zip_crypto},
        {"a relative Folder", "Folder=Backups\nPassword=secret\n", SettingsState::refused,
         "The backup folder must be a full path! Folder is set to Backups.", "", Encryption::zip_crypto},
        {"a Folder that reads as an option", "Folder=-rel\n", SettingsState::refused,
         "The backup folder must be a full path! Folder is set to -rel.", "", Encryption::zip_crypto},
        {"a Folder from the current one", "Folder=./Backups\n", SettingsState::refused,
         "The backup folder must be a full path! Folder is set to ./Backups.", "", Encryption::zip_crypto},
        {"a Folder from home", "Folder=~/Backups\n", SettingsState::refused,
         "The backup folder must be a full path! Folder is set to ~/Backups.", "", Encryption::zip_crypto},
        {"an empty Folder asks for one", "Folder=\n", SettingsState::no_folder, "Please set the backup folder!", "",
         Encryption::zip_crypto},
        {"unknown encryption", "Folder=/b\nPassword=secret\nEncryption=AES-128\n", SettingsState::refused,
         "Unknown encryption! Set Encryption to ZipCrypto or AES-256.", "", Encryption::zip_crypto},
    };
    for (const auto& c : cases) {
        settings.write(c.content);
        const LoadedSettings loaded = load_settings(platform_);
        EXPECT_EQ(loaded.state, c.state) << c.what;
        if (c.state != SettingsState::ready) {
            EXPECT_EQ(loaded.message, c.message) << c.what;
        }
        if (c.state != SettingsState::refused) {
            EXPECT_EQ(loaded.values.password, c.password) << c.what;
            EXPECT_EQ(loaded.values.encryption, c.encryption) << c.what;
        }
    }
}

TEST_F(SettingsTest, APasswordOthersCanReadIsWarnedOf) {
    const std::string warning = "The settings file " + settings.file() +
                                " holds a password that other users can read! Make it yours alone with: chmod 600 '" +
                                settings.file() + "'";
    const struct {
        const char* what;
        std::string content;
        mode_t mode;
        std::string warning;
    } cases[] = {
        {"readable by all", "Folder=/b\nPassword=secret\n", 0644, warning},
        {"readable by the group", "Folder=/b\nPassword=secret\n", 0640, warning},
        {"the owner's alone", "Folder=/b\nPassword=secret\n", 0600, ""},
        {"no password", "Folder=/b\n", 0644, ""},
    };
    for (const auto& c : cases) {
        settings.write(c.content);
        ASSERT_EQ(::chmod(settings.file().c_str(), c.mode), 0);
        EXPECT_EQ(load_settings(platform_).warning, c.warning) << c.what;
    }
}

TEST_F(SettingsTest, TheFolderLosesTheSeparatorsItEndsIn) {
    const struct {
        std::string stored;
        std::string folder;
    } cases[] = {{"/b", "/b"}, {"/b/", "/b"}, {"/b//", "/b"},  {"/my backups/", "/my backups"},
                 {"/", "/"},   {"//", "/"},   {"/b\\", "/b\\"}};
    for (const auto& c : cases) {
        settings.write("Folder=" + c.stored + "\n");
        const LoadedSettings loaded = load_settings(platform_);
        EXPECT_EQ(loaded.state, SettingsState::ready) << c.stored << ": " << loaded.message;
        EXPECT_EQ(loaded.values.folder, c.folder) << c.stored;
    }
}

// The command in the warning, pasted into a shell, makes the file private
// and runs nothing else, whatever the path holds.
TEST(SettingsWarning, TheCommandQuotesThePathForTheShell) {
    const struct {
        const char* what;
        std::string config;  // under the test's folder
    } cases[] = {{"a blank", "my config"}, {"a quote", "it's'; touch pwned; '"}, {"a newline", "con\nfig"}};
    for (const auto& c : cases) {
        test::TempDir dir;
        test::TestPlatform platform;
        test::ScopedSettings settings{dir / c.config};
        settings.write("Folder=/b\nPassword=secret\n");
        ASSERT_EQ(::chmod(settings.file().c_str(), 0644), 0);
        const std::string warning = load_settings(platform).warning;
        const std::string command = warning.substr(warning.find("chmod 600 "));
        ASSERT_EQ(std::system(("cd " + shell_quoted(dir.path()) + " && bash -c " + shell_quoted(command)).c_str()), 0)
            << c.what;
        struct stat st {};
        ASSERT_EQ(::stat(settings.file().c_str(), &st), 0) << c.what;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what << ": " << warning;
        EXPECT_FALSE(std::filesystem::exists(dir / "pwned")) << c.what << ": " << warning;
        EXPECT_EQ(warning.find('\n'), std::string::npos) << c.what;
    }
}

// Off unless it is exactly 1; a value that is neither choice is refused
// rather than read as off, which would leave out what the user meant to keep.
TEST_F(SettingsTest, DotFoldersIsZeroOrOne) {
    const std::string unknown =
        "Unknown DotFolders! Set DotFolders to 1 to back up folders whose names begin with a full stop, or to 0 to "
        "pass them over.";
    const struct {
        std::string content;
        std::optional<bool> entered;  // empty: refused with `unknown`
    } cases[] = {
        {"", false},
        {"DotFolders=\n", false},
        {"DotFolders=0\n", false},
        {"DotFolders=1\n", true},
        {"dotfolders = 1\n", true},
        {"DotFolders=yes\n", std::nullopt},
        {"DotFolders=true\n", std::nullopt},
        {"DotFolders=2\n", std::nullopt},
        {"DotFolders=01\n", std::nullopt},
        {"DotFolders=1 \n", std::nullopt},
    };
    for (const auto& c : cases) {
        settings.write("Folder=/b\n" + c.content);
        const LoadedSettings loaded = load_settings(platform_);
        if (!c.entered) {
            EXPECT_EQ(loaded.state, SettingsState::refused) << c.content;
            EXPECT_EQ(loaded.message, unknown) << c.content;
            continue;
        }
        EXPECT_EQ(loaded.state, SettingsState::ready) << c.content << loaded.message;
        EXPECT_EQ(loaded.values.dot_folders, *c.entered) << c.content;
    }
    settings.write("Folder=/b\nDotFolders=\0\n"s);
    EXPECT_EQ(load_settings(platform_).message, "The DotFolders setting holds a NUL character!");
}

// Keep=age thins the archives out by age; KeepMonths says for how many
// months a month's newest stays, and only for Keep=age, but is checked
// whatever Keep is.
TEST_F(SettingsTest, KeepIsACountOrAgeAndKeepMonthsCountsMonths) {
    const std::string unknown_keep =
        "Unknown Keep! Set Keep to how many archives to keep, from 1 to 9999, to age to thin them out by age, or to 0 "
        "to keep them all.";
    const std::string unknown_months =
        "Unknown KeepMonths! Set KeepMonths to how many months keep their newest archive, from 1 to 9999, or to 0 to "
        "keep one of every month.";
    const KeepRule by_age{KeepRule::Kind::by_age, 0, std::nullopt};
    const auto by_age_for = [](unsigned months) { return KeepRule{KeepRule::Kind::by_age, 0, months}; };
    const struct {
        std::string content;
        std::optional<KeepRule> rule;  // empty: refused with `message`
        std::string message = "";
    } cases[] = {
        {"", KeepRule{}},
        {"Keep=\n", KeepRule{}},
        {"Keep=0\n", KeepRule{}},
        {"Keep=3\n", keep_newest(3)},
        {"Keep=age\n", by_age},
        {"keep = AGE\n", by_age},
        {"Keep=age\nKeepMonths=\n", by_age},
        {"Keep=age\nKeepMonths=0\n", by_age},
        {"Keep=age\nKeepMonths=12\n", by_age_for(12)},
        {"KeepMonths=12\nKeep=age\n", by_age_for(12)},
        {"Keep=age\nKeepMonths=9999\n", by_age_for(9999)},
        {"Keep=3\nKeepMonths=12\n", keep_newest(3)},
        {"Keep=ages\n", std::nullopt, unknown_keep},
        {"Keep=age \n", std::nullopt, unknown_keep},
        {"Keep=by age\n", std::nullopt, unknown_keep},
        {"Keep=age\nKeepMonths=10000\n", std::nullopt, unknown_months},
        {"Keep=age\nKeepMonths=-1\n", std::nullopt, unknown_months},
        {"Keep=age\nKeepMonths=a year\n", std::nullopt, unknown_months},
        {"Keep=3\nKeepMonths=12 \n", std::nullopt, unknown_months},
        {"Keep=age\nKeepMonths=99999\n", std::nullopt, unknown_months},
        {"Keep=age\nKeepMonths=1\nkeepmonths=2\n", std::nullopt,
         "The KeepMonths setting is given twice, on lines 3 and 4 of the settings file! Keep one of them."},
        {"Keep=age\nKeepMonths=\0\n"s, std::nullopt, "The KeepMonths setting holds a NUL character!"},
    };
    for (const auto& c : cases) {
        settings.write("Folder=/b\n" + c.content);
        const LoadedSettings loaded = load_settings(platform_);
        if (!c.rule) {
            EXPECT_EQ(loaded.state, SettingsState::refused) << c.content;
            EXPECT_EQ(loaded.message, c.message) << c.content;
            continue;
        }
        EXPECT_EQ(loaded.state, SettingsState::ready) << c.content << loaded.message;
        EXPECT_TRUE(loaded.values.keep == *c.rule) << c.content;
    }
}

TEST_F(SettingsTest, NoSettingsFileLeavesEverySettingEmpty) {
    const LoadedSettings loaded = load_settings(platform_);
    EXPECT_EQ(loaded.state, SettingsState::no_folder);
    EXPECT_EQ(loaded.values.password, "");
}

}  // namespace
}  // namespace tovik
