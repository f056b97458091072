#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <sys/stat.h>

#include "app/settings.h"
#include "app/settings_form.h"
#include "tests/support/test_platform.h"

namespace tovik {
namespace {

// The value Save writes under `name`; "(none)" where it writes none.
std::string value_of(const platform::SettingValues& values, const std::string& name) {
    for (const auto& [key, text] : values) {
        if (key == name) return text;
    }
    return "(none)";
}

namespace fs = std::filesystem;
using namespace std::string_literals;

class SettingsFormTest : public ::testing::Test {
protected:
    // A folder under the test's own whose path is `length` characters of
    // `letter`, made of names short enough for any file system.
    std::string folder_of_length(std::size_t length, const std::string& letter) {
        std::string path = dir.path();
        std::size_t characters = platform::setting_length(path);
        while (characters < length) {
            path += '/';
            ++characters;
            for (int i = 0; i < 40 && characters < length; ++i, ++characters) path += letter;
        }
        fs::create_directories(path);
        return path;
    }
    std::string repeat(const std::string& letter, std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += letter;
        return text;
    }
    mode_t mode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    ino_t inode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_ino;
    }
    std::vector<std::string> files_beside_settings() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(fs::path(settings.file()).parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    test::TempDir dir;
    test::TestPlatform platform_;
    test::ScopedSettings settings{dir / "config"};
};

TEST_F(SettingsFormTest, LimitsAreCountedInCharactersInEveryScript) {
    const struct {
        const char* script;
        std::string letter;
    } scripts[] = {{"Latin", "a"}, {"Cyrillic", "\u0436"}, {"CJK", "\u65e5"}};
    for (const auto& s : scripts) {
        const std::string folder = folder_of_length(258, s.letter);
        const std::string too_long_folder = folder_of_length(259, s.letter);
        const struct {
            const char* what;
            SettingsForm form;
            std::vector<FieldProblem> problems;
        } cases[] = {
            {"every value at its limit",
             {folder, repeat(s.letter, 127), repeat(s.letter, 127), Encryption::aes256, repeat(s.letter, 254),
              repeat(s.letter, 254), repeat(s.letter, 1023), "9999", true},
             {}},
            {"every value one past its limit",
             {too_long_folder, repeat(s.letter, 128), repeat(s.letter, 128), Encryption::zip_crypto,
              repeat(s.letter, 255), repeat(s.letter, 255), repeat(s.letter, 1024), "10000", true},
             {{FormField::folder, "Too long: 259 characters, at most 258."},
              {FormField::password, "Too long: 128 characters, at most 127."},
              {FormField::exclude, "Too long: 255 characters, at most 254."},
              {FormField::include, "Too long: 255 characters, at most 254."},
              {FormField::exclude_folders, "Too long: 1024 characters, at most 1023."},
              {FormField::keep, "At most 9999."}}},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(check_settings_form(platform_, c.form), c.problems) << s.script << ": " << c.what;
        }
    }
}

TEST_F(SettingsFormTest, EachFieldSaysWhatIsWrong) {
    const std::string folder = dir / "Backups";
    test::make_folder(folder);
    test::write_file(dir / "a file", "x");
    const struct {
        const char* what;
        SettingsForm form;
        std::vector<FieldProblem> problems;
    } cases[] = {
        {"nothing but a folder", {folder, "", "", Encryption::zip_crypto, "", "", "", "", true}, {}},
        {"blanks inside and at the end of a password",
         {folder, "pass word ", "pass word ", Encryption::aes256, "", "", "", "", true},
         {}},
        {"no folder",
         {"", "", "", Encryption::zip_crypto, "", "", "", "", true},
         {{FormField::folder, "Choose the folder your backups go to."}}},
        {"the placeholder",
         {"default", "", "", Encryption::zip_crypto, "", "", "", "", true},
         {{FormField::folder, "Choose the folder your backups go to."}}},
        {"a relative folder",
         {"Backups", "", "", Encryption::zip_crypto, "", "", "", "", true},
         {{FormField::folder, "Give the folder's full path."}}},
        {"a folder that does not exist",
         {dir / "none", "", "", Encryption::zip_crypto, "", "", "", "", true},
         {{FormField::folder, "This folder does not exist."}}},
        {"a file",
         {dir / "a file", "", "", Encryption::zip_crypto, "", "", "", "", true},
         {{FormField::folder, "This is a file, not a folder."}}},
        {"passwords that differ",
         {folder, "secret", "secrет", Encryption::zip_crypto, "", "", "", "", true},
         {{FormField::confirm, "The two passwords differ."}}},
        {"a password beginning with a blank",
         {folder, " secret", " secret", Encryption::zip_crypto, "", "", "", "", true},
         {{FormField::password, "Cannot begin with a blank."}}},
        {"a line break",
         {folder, "sec\nret", "sec\nret", Encryption::zip_crypto, ".a\n", "", "", "", true},
         {{FormField::password, "Line breaks and other control characters cannot be stored."},
          {FormField::exclude, "Line breaks and other control characters cannot be stored."}}},
        {"a tab in Include",
         {folder, "", "", Encryption::zip_crypto, "", ".a\t.b", "", "", true},
         {{FormField::include, "Line breaks and other control characters cannot be stored."}}},
        {"folder names", {folder, "", "", Encryption::zip_crypto, "", "", "node_modules; target;.venv", "", true}, {}},
        {"a path among folder names",
         {folder, "", "", Encryption::zip_crypto, "", "", "node_modules;src/target", "", true},
         {{FormField::exclude_folders, "Folder names only, without a path."}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_settings_form(platform_, c.form), c.problems) << c.what;
    }
}

TEST_F(SettingsFormTest, ATildeStandsForTheHomeFolderAndTheFolderIsThenTaken) {
    platform_.home = dir / "home";
    fs::create_directories(dir / "home/Backups");
    const struct {
        std::string typed, expanded;
    } cases[] = {
        {"~", dir / "home"},
        {"~/", dir / "home"},
        {"~/Backups", dir / "home/Backups"},
        {"~other/Backups", "~other/Backups"},  // another user's: not ours to guess
        {"/srv/~/x", "/srv/~/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(expanded_folder(platform_, c.typed), c.expanded) << c.typed;
    SettingsForm form;
    form.folder = expanded_folder(platform_, "~/Backups");
    EXPECT_EQ(check_settings_form(platform_, form), std::vector<FieldProblem>{});
    // Without a home folder, the path stays as typed, and is refused as one.
    platform_.home = "";
    EXPECT_EQ(expanded_folder(platform_, "~/Backups"), "~/Backups");
}

TEST_F(SettingsFormTest, AMissingFolderIsOfferedToBeCreatedOnlyWhereItsParentIsThere) {
    test::make_folder(dir / "there");
    const struct {
        std::string folder, question;
    } cases[] = {
        {dir / "there/Backups", "The backup folder " + (dir / "there/Backups") + " does not exist."},
        {dir / "there", ""},         // it is there
        {dir / "gone/Backups", ""},  // a drive away, not a folder to make
        {"Backups", ""},             // no full path: the checks say so
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(missing_folder_question(platform_, c.folder), c.question) << c.folder;
}

TEST_F(SettingsFormTest, AChangeTakesAwayItsFieldsProblemAndThoseNoLongerFound) {
    SettingsForm form;
    form.folder = dir / "gone/Backups";
    form.password = "pass word";
    form.confirm = "pass wort";
    form.keep = "12345";
    const std::vector<FieldProblem> shown = check_settings_form(platform_, form);
    ASSERT_EQ(shown.size(), 3U);
    const FieldProblem folder = shown[0], confirm = shown[1], keep = shown[2];
    const struct {
        const char* change;
        std::function<void(SettingsForm&)> make;
        FormField changed;
        std::vector<FieldProblem> left;
    } cases[] = {
        // Its own goes at once, mended or not: Save checks it again.
        {"the folder typed on", [](SettingsForm& f) { f.folder += "/deeper"; }, FormField::folder, {confirm, keep}},
        {"the confirmation typed on", [](SettingsForm& f) { f.confirm += "!"; }, FormField::confirm, {folder, keep}},
        // Another's goes once its cause is gone, and stays while it is not.
        {"the password typed as confirmed",
         [](SettingsForm& f) { f.password = f.confirm; },
         FormField::password,
         {folder, keep}},
        {"the password typed otherwise",
         [](SettingsForm& f) { f.password = "other"; },
         FormField::password,
         {folder, confirm, keep}},
        {"every backup kept", [](SettingsForm& f) { f.keep = ""; }, FormField::keep, {folder, confirm}},
        // A problem that Save has not shown is not shown before it.
        {"an extension with a line break",
         [](SettingsForm& f) { f.exclude = "a\nb"; },
         FormField::exclude,
         {folder, confirm, keep}},
    };
    for (const auto& c : cases) {
        SettingsForm changed = form;
        c.make(changed);
        EXPECT_EQ(problems_after_change(platform_, changed, shown, c.changed), c.left) << c.change;
    }
    // The folder made meanwhile, and chosen as it was typed.
    test::make_folder(dir / "gone/Backups");
    EXPECT_EQ(problems_after_change(platform_, form, shown, FormField::folder), (std::vector{confirm, keep}));
    EXPECT_EQ(problems_after_change(platform_, form, shown, FormField::password), (std::vector{confirm, keep}));
}

TEST_F(SettingsFormTest, KeepTakesWhatTheRunTakesAndVerifyIsOffOnlyAsZero) {
    const std::string folder = dir / "Backups";
    test::make_folder(folder);
    const struct {
        const char* what;
        std::string keep;
        bool verify;
        std::vector<FieldProblem> problems;
        std::string kept;      // what Save writes as Keep
        std::string verified;  // and as Verify
        unsigned run_keep;     // what the next run reads
    } cases[] = {
        {"empty keeps all, checked", "", true, {}, "", "", 0},
        {"zero keeps all, unchecked", "0", false, {}, "0", "0", 0},
        {"one", "1", true, {}, "1", "", 1},
        {"the most", "9999", false, {}, "9999", "0", 9999},
        {"leading zeros go", "0042", true, {}, "42", "", 42},
        {"one past the most", "10000", true, {{FormField::keep, "At most 9999."}}, "", "", 0},
        {"a minus sign", "-3", true, {{FormField::keep, "Digits only: how many archives to keep."}}, "", "", 0},
        {"a blank", " 3", true, {{FormField::keep, "Digits only: how many archives to keep."}}, "", "", 0},
        {"a word", "all", true, {{FormField::keep, "Digits only: how many archives to keep."}}, "", "", 0},
    };
    for (const auto& c : cases) {
        SettingsForm form{folder, "", "", Encryption::zip_crypto, "", "", "", c.keep, c.verify};
        EXPECT_EQ(check_settings_form(platform_, form), c.problems) << c.what;
        if (!c.problems.empty()) continue;
        const platform::SettingValues values = settings_form_values(form);
        EXPECT_EQ(value_of(values, "Keep"), c.kept) << c.what;
        EXPECT_EQ(value_of(values, "Verify"), c.verified) << c.what;
        ASSERT_TRUE(platform_.write_settings(values)) << c.what;
        const LoadedSettings loaded = load_settings(platform_);
        EXPECT_EQ(loaded.state, SettingsState::ready) << c.what << ": " << loaded.message;
        EXPECT_EQ(loaded.values.keep, keep_newest(c.run_keep)) << c.what;
        EXPECT_EQ(loaded.values.verify, c.verify) << c.what;
        const SettingsForm again = stored_settings_form(platform_);
        EXPECT_EQ(again.keep, c.kept) << c.what;
        EXPECT_EQ(again.verify, c.verify) << c.what;
    }
}

// The window's three Keep choices, and KeepMonths beside them: what each
// saves, and that the next run and the next window read the same again.
TEST_F(SettingsFormTest, KeepIsAChoiceOfAllTheNewestOrByAge) {
    const std::string folder = dir / "Backups";
    test::make_folder(folder);
    const struct {
        const char* what;
        KeepChoice choice;
        std::string count;   // in the newest N's field
        std::string months;  // in the months' field
        std::vector<FieldProblem> problems;
        std::string kept;  // what Save writes as Keep
        std::string kept_months;
        KeepRule run_keep;  // what the next run reads
    } cases[] = {
        {"all", KeepChoice::all, "5", "", {}, "", "", KeepRule{}},
        {"the newest", KeepChoice::newest, "5", "", {}, "5", "", keep_newest(5)},
        {"the newest without a count keeps all", KeepChoice::newest, "", "", {}, "", "", KeepRule{}},
        {"by age", KeepChoice::by_age, "5", "", {}, "age", "", {KeepRule::Kind::by_age, 0, std::nullopt}},
        {"by age for a year", KeepChoice::by_age, "", "012", {}, "age", "12", {KeepRule::Kind::by_age, 0, 12}},
        {"by age, 0 months for ever",
         KeepChoice::by_age,
         "",
         "0",
         {},
         "age",
         "0",
         {KeepRule::Kind::by_age, 0, std::nullopt}},
        {"months are kept with another choice", KeepChoice::newest, "2", "6", {}, "2", "6", keep_newest(2)},
        {"months past the most",
         KeepChoice::by_age,
         "",
         "10000",
         {{FormField::keep_months, "At most 9999."}},
         "",
         "",
         KeepRule{}},
        {"months in words",
         KeepChoice::by_age,
         "",
         "a year",
         {{FormField::keep_months, "Digits only: for how many months."}},
         "",
         "",
         KeepRule{}},
    };
    for (const auto& c : cases) {
        SettingsForm form{folder, "", "", Encryption::zip_crypto, "", "", "", keep_of_choice(c.choice, c.count), true};
        form.keep_months = c.months;
        EXPECT_EQ(check_settings_form(platform_, form), c.problems) << c.what;
        if (!c.problems.empty()) continue;
        const platform::SettingValues values = settings_form_values(form);
        EXPECT_EQ(value_of(values, "Keep"), c.kept) << c.what;
        EXPECT_EQ(value_of(values, "KeepMonths"), c.kept_months) << c.what;
        ASSERT_TRUE(platform_.write_settings(values)) << c.what;
        const LoadedSettings loaded = load_settings(platform_);
        EXPECT_EQ(loaded.state, SettingsState::ready) << c.what << ": " << loaded.message;
        EXPECT_TRUE(loaded.values.keep == c.run_keep) << c.what;
        const SettingsForm again = stored_settings_form(platform_);
        EXPECT_EQ(again.keep, c.kept) << c.what;
        EXPECT_EQ(again.keep_months, c.kept_months) << c.what;
    }
    // What a stored Keep shows as chosen.
    for (const auto& [stored, chosen] : std::vector<std::pair<std::string, KeepChoice>>{{"", KeepChoice::all},
                                                                                        {"0", KeepChoice::all},
                                                                                        {"00", KeepChoice::all},
                                                                                        {"3", KeepChoice::newest},
                                                                                        {"12345", KeepChoice::newest},
                                                                                        {"many", KeepChoice::newest},
                                                                                        {"age", KeepChoice::by_age},
                                                                                        {"Age", KeepChoice::by_age}}) {
        EXPECT_EQ(keep_choice(stored), chosen) << stored;
    }
}

TEST_F(SettingsFormTest, OnlyTheExactZeroShowsVerifyOff) {
    const struct {
        const char* stored;
        bool checked;
    } cases[] = {{"Verify=0\n", false}, {"Verify=\n", true}, {"Verify=no\n", true}, {"Verify=00\n", true}, {"", true}};
    for (const auto& c : cases) {
        settings.write(std::string("Keep=12345\n") + c.stored);
        const SettingsForm form = stored_settings_form(platform_);
        EXPECT_EQ(form.verify, c.checked) << c.stored;
        EXPECT_EQ(form.keep, "12345") << "a value the run refuses is shown to be mended";
    }
}

TEST_F(SettingsFormTest, WhatSaveWritesTheNextRunReads) {
    test::make_folder(dir / "Backups");
    const SettingsForm form{dir / "Backups", "pass word ", "pass word ",          Encryption::aes256,
                            ".tmp",          ".doc",       "node_modules;target", "7",
                            false,           true};
    ASSERT_TRUE(check_settings_form(platform_, form).empty());
    ASSERT_TRUE(platform_.write_settings(settings_form_values(form)));
    const LoadedSettings loaded = load_settings(platform_);
    EXPECT_EQ(loaded.state, SettingsState::ready) << loaded.message;
    EXPECT_EQ(loaded.values.folder, dir / "Backups");
    EXPECT_EQ(loaded.values.password, "pass word ");
    EXPECT_EQ(loaded.values.encryption, Encryption::aes256);
    EXPECT_EQ(loaded.values.exclude, ".tmp");
    EXPECT_EQ(loaded.values.include, ".doc");
    EXPECT_EQ(loaded.values.exclude_folders, "node_modules;target");
    EXPECT_EQ(loaded.values.keep, keep_newest(7));
    EXPECT_FALSE(loaded.values.verify);
    EXPECT_TRUE(loaded.values.dot_folders);
    const SettingsForm again = stored_settings_form(platform_);
    EXPECT_EQ(again.folder, form.folder);
    EXPECT_EQ(again.confirm, form.password);
    EXPECT_EQ(again.encryption, Encryption::aes256);
    EXPECT_TRUE(again.dot_folders);
}

// The box is ticked only for 1; off is written empty, as a file that never
// named the setting reads; a value that is neither is not shown, and Save
// leaves it to the run to refuse until the box is ticked.
TEST_F(SettingsFormTest, DotFoldersIsTickedOnlyForOne) {
    const std::string folder = dir / "Backups";
    test::make_folder(folder);
    const struct {
        const char* stored;
        bool ticked;
        std::vector<UnshownValue> unshown;
        bool tick;            // what the user leaves the box at
        const char* written;  // the line Save leaves
    } cases[] = {
        {"", false, {}, false, "DotFolders=\n"},
        {"DotFolders=0\n", false, {}, false, "DotFolders=\n"},
        {"DotFolders=1\n", true, {}, true, "DotFolders=1\n"},
        {"DotFolders=1\n", true, {}, false, "DotFolders=\n"},
        {"DotFolders=\n", false, {}, true, "DotFolders=1\n"},
        {"DotFolders=yes\n", false, {{"DotFolders", "yes is not one of the choices"}}, false, "DotFolders=yes\n"},
        {"DotFolders=yes\n", false, {{"DotFolders", "yes is not one of the choices"}}, true, "DotFolders=1\n"},
        {"DotFolders=1\nDotFolders=\n",
         false,
         {{"DotFolders", "it is given twice, on lines 2 and 3 of the settings file"}},
         false,
         "DotFolders=1\nDotFolders=\n"},
    };
    for (const auto& c : cases) {
        settings.write("Folder=" + folder + "\n" + c.stored);
        SettingsForm form = stored_settings_form(platform_);
        EXPECT_EQ(form.dot_folders, c.ticked) << c.stored;
        EXPECT_EQ(form.unshown, c.unshown) << c.stored;
        form.dot_folders = c.tick;
        ASSERT_TRUE(check_settings_form(platform_, form).empty()) << c.stored;
        ASSERT_TRUE(platform_.write_settings(settings_form_values(form))) << c.stored;
        EXPECT_NE(test::read_file(settings.file()).find(c.written), std::string::npos)
            << c.stored << " -> " << test::read_file(settings.file());
    }
}

// A value the run refuses must not become, through a Save that did not touch
// its field, a weaker one that the run takes.
TEST_F(SettingsFormTest, SaveKeepsWhatTheFormCannotShow) {
    const std::string folder = dir / "Backups";
    test::make_folder(folder);
    const std::string head = "Folder=" + folder + "\n";
    const std::string nul = "it holds a NUL character";
    const struct {
        const char* what;
        std::string stored;  // after the Folder line
        std::vector<UnshownValue> unshown;
        std::string kept_line;  // still in the file after Save
        std::string refused;    // what the next run still says
    } cases[] = {
        {"an unknown Encryption",
         "Password=secret\nEncryption=AES256\n",
         {{"Encryption", "AES256 is not one of the choices"}},
         "Encryption=AES256\n",
         "Unknown encryption! Set Encryption to ZipCrypto or AES-256."},
        {"an Encryption with a control character",
         "Password=secret\nEncryption=AES\x01\n",
         {{"Encryption", "AES\\x01 is not one of the choices"}},
         "Encryption=AES\x01\n",
         "Unknown encryption! Set Encryption to ZipCrypto or AES-256."},
        {"a NUL in the Encryption",
         "Password=secret\nEncryption=AES-256\0\n"s,
         {{"Encryption", nul}},
         "Encryption=AES-256\0\n"s,
         "The Encryption setting holds a NUL character!"},
        {"a NUL in the Password",
         "Password=sec\0ret\nEncryption=AES-256\n"s,
         {{"Password", nul}},
         "Password=sec\0ret\n"s,
         "The Password setting holds a NUL character!"},
        {"a NUL in Exclude",
         "Exclude=.tmp\0.doc\n"s,
         {{"Exclude", nul}},
         "Exclude=.tmp\0.doc\n"s,
         "The Exclude setting holds a NUL character!"},
        {"a NUL in ExcludeFolders",
         "ExcludeFolders=secret\0\n"s,
         {{"ExcludeFolders", nul}},
         "ExcludeFolders=secret\0\n"s,
         "The ExcludeFolders setting holds a NUL character!"},
        {"a NUL in Keep",
         "Keep=\0"
         "3\n"s,
         {{"Keep", nul}},
         "Keep=\0"
         "3\n"s,
         "The Keep setting holds a NUL character!"},
        {"a password undone by an empty one",
         "Password=secret\nPASSWORD=\n",
         {{"Password", "it is given twice, on lines 2 and 3 of the settings file"}},
         "Password=secret\nPASSWORD=\n",
         "The Password setting is given twice, on lines 2 and 3 of the settings file! Keep one of them."},
        {"AES undone by an empty Encryption",
         "Password=secret\nEncryption=AES-256\nEncryption=\n",
         {{"Encryption", "it is given twice, on lines 3 and 4 of the settings file"}},
         "Encryption=AES-256\nEncryption=\n",
         "The Encryption setting is given twice, on lines 3 and 4 of the settings file! Keep one of them."},
        {"a NUL in Verify",
         "Verify=0\0\n"s,
         {{"Verify", nul}},
         "Verify=0\0\n"s,
         "The Verify setting holds a NUL character!"},
    };
    for (const auto& c : cases) {
        settings.write(head + c.stored);
        const SettingsForm form = stored_settings_form(platform_);
        EXPECT_EQ(form.unshown, c.unshown) << c.what;
        EXPECT_FALSE(unshown_notice(form).empty()) << c.what;
        ASSERT_TRUE(check_settings_form(platform_, form).empty()) << c.what;
        ASSERT_TRUE(platform_.write_settings(settings_form_values(form))) << c.what;
        EXPECT_NE(test::read_file(settings.file()).find(c.kept_line), std::string::npos) << c.what;
        const LoadedSettings loaded = load_settings(platform_);
        EXPECT_EQ(loaded.state, SettingsState::refused) << c.what;
        EXPECT_EQ(loaded.message, c.refused) << c.what;
    }
    settings.write(head + "Password=secret\nEncryption=AES256\n");
    EXPECT_EQ(unshown_notice(stored_settings_form(platform_)),
              "The stored Encryption is not shown: AES256 is not one of the choices. Save keeps it as it is until you "
              "give it a new value.");
    EXPECT_FALSE(stored_settings_form(platform_).encryption) << "neither choice is shown as chosen";
}

TEST_F(SettingsFormTest, AnUnshownValueGoesOnceTheUserGivesANewOne) {
    const std::string folder = dir / "Backups";
    test::make_folder(folder);
    const struct {
        const char* what;
        std::string stored;
        std::function<void(SettingsForm&)> change;
        std::string password;
        Encryption encryption;
    } cases[] = {
        {"AES chosen", "Password=secret\nEncryption=AES256\n",
         [](SettingsForm& form) { form.encryption = Encryption::aes256; }, "secret", Encryption::aes256},
        {"ZipCrypto chosen", "Password=secret\nEncryption=AES256\n",
         [](SettingsForm& form) { form.encryption = Encryption::zip_crypto; }, "secret", Encryption::zip_crypto},
        {"a new password", "Password=sec\0ret\n"s,
         [](SettingsForm& form) { form.password = form.confirm = "new secret"; }, "new secret", Encryption::zip_crypto},
    };
    for (const auto& c : cases) {
        settings.write("Folder=" + folder + "\n" + c.stored);
        SettingsForm form = stored_settings_form(platform_);
        c.change(form);
        ASSERT_TRUE(platform_.write_settings(settings_form_values(form))) << c.what;
        const LoadedSettings loaded = load_settings(platform_);
        EXPECT_EQ(loaded.state, SettingsState::ready) << c.what << ": " << loaded.message;
        EXPECT_EQ(loaded.values.password, c.password) << c.what;
        EXPECT_EQ(loaded.values.encryption, c.encryption) << c.what;
    }
}

TEST_F(SettingsFormTest, TheFileIsReplacedWholeReadableByItsOwnerAlone) {
    settings.write("# mine\nFolder=/old\nUnknown=kept\n");
    ::chmod(settings.file().c_str(), 0644);
    const ino_t before = inode(settings.file());
    ASSERT_TRUE(platform_.write_settings({{"Folder", "/new"}, {"Password", "secret"}}));
    EXPECT_EQ(test::read_file(settings.file()), "# mine\nFolder=/new\nUnknown=kept\nPassword=secret\n");
    EXPECT_EQ(mode(settings.file()), 0600u);
    EXPECT_NE(inode(settings.file()), before) << "a new file renamed over the old one";
    EXPECT_EQ(files_beside_settings(), std::vector<std::string>{"settings"}) << "no temporary file left";
}

TEST_F(SettingsFormTest, AMissingFileAndItsFoldersAreCreatedForTheOwnerAlone) {
    ASSERT_TRUE(platform_.write_settings({{"Folder", "/new"}}));
    EXPECT_EQ(test::read_file(settings.file()), "Folder=/new\n");
    EXPECT_EQ(mode(settings.file()), 0600u);
    EXPECT_EQ(mode(fs::path(settings.file()).parent_path().string()), 0700u);
}

TEST_F(SettingsFormTest, ALinkedFileStaysALink) {
    const std::string real = dir / "dotfiles/settings";
    test::make_folder(dir / "dotfiles");
    test::write_file(real, "Folder=/old\n");
    test::make_folder(fs::path(settings.file()).parent_path().string());
    fs::create_symlink(real, settings.file());
    ASSERT_TRUE(platform_.write_settings({{"Folder", "/new"}}));
    EXPECT_TRUE(fs::is_symlink(settings.file()));
    EXPECT_EQ(test::read_file(real), "Folder=/new\n");
}

TEST_F(SettingsFormTest, AFailedWriteLeavesEverythingAsItWas) {
    const std::string settings_folder = fs::path(settings.file()).parent_path().string();
    const struct {
        const char* what;
        std::function<void()> prepare;
    } cases[] = {
        // Its folder is a file: no temporary file can be made.
        {"the folder is a file", [&] { test::write_file(settings_folder, "in the way"); }},
        // The settings name is taken by a folder, which is no settings file to rewrite.
        {"a folder where the file should be", [&] { test::make_folder(settings.file()); }},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir / "config");
        test::make_folder(dir / "config");
        c.prepare();
        const auto before = test::list_tree(dir / "config");
        EXPECT_FALSE(platform_.write_settings({{"Folder", "/new"}})) << c.what;
        EXPECT_EQ(test::list_tree(dir / "config"), before) << c.what;
    }
    // The new content is written in full and only its rename fails: the old
    // file stays, byte for byte, and the temporary file goes.
    fs::remove_all(dir / "config");
    settings.write("Folder=/old\n");
    const auto before = test::list_tree(dir / "config");
    std::vector<std::string> asked;
    platform_.settings_rename_fails = [&](const std::string& path) {
        asked.push_back(path);
        return true;
    };
    EXPECT_FALSE(platform_.write_settings({{"Folder", "/new"}}));
    EXPECT_EQ(asked, std::vector<std::string>{fs::canonical(settings.file()).string()})
        << "the real writer never came to its rename";
    EXPECT_EQ(test::read_file(settings.file()), "Folder=/old\n");
    EXPECT_EQ(test::list_tree(dir / "config"), before);
}

}  // namespace
}  // namespace tovik
