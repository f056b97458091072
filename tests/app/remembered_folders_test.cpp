#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/remembered_folders.h"
#include "app/settings.h"
#include "app/settings_form.h"
#include "tests/support/test_platform.h"

namespace tovik {
namespace {

using namespace std::string_literals;

RememberedFolder readable(const std::string& path, const std::string& stored) { return {path, stored, {}, {}}; }
RememberedFolder damaged(const std::string& stored, const std::string& problem) { return {{}, stored, problem, {}}; }

// Every path a run can back up comes back byte for byte, and the value
// holds nothing that a settings file's line or a registry string could not.
TEST(RememberedFolders, EveryPathComesBackByteForByte) {
    // The separator, the escape sign, control characters and bytes that are not valid UTF-8 become
    // % and two hexadecimal digits; valid letters beyond ASCII stay as they are. The escape sign
    // itself has to be escaped: /%41 left alone would read back as /A, so it is stored as /%2541.
    const struct {
        const char* what;
        std::string path;
        std::string stored;
    } cases[] = {
        {"plain", "/home/me/Docs", "/home/me/Docs"},
        {"the separator", "/a;b", "/a%3Bb"},
        {"the escape", "/100%", "/100%25"},
        {"what looks escaped already", "/%41", "/%2541"},
        {"a line break", "/line\nbreak", "/line%0Abreak"},
        {"a carriage return at the end", "/x\r", "/x%0D"},
        {"a tab", "/a\tb", "/a%09b"},
        {"DEL", "/a\x7F", "/a%7F"},
        {"blanks at either end of a name", "/ a ", "/ a "},
        {"equals sign and number sign", "/a=b#c", "/a=b#c"},
        {"letters beyond ASCII", "/Übersicht/日本/\xF0\x9D\x84\x9E", "/Übersicht/日本/\xF0\x9D\x84\x9E"},
        {"a stray byte", "/a\xFF", "/a%FF"},
        {"a sequence cut short", "/a\xC3", "/a%C3"},
        {"a sequence cut short inside", "/\xE6\x97/b", "/%E6%97/b"},
        {"an overlong form", "/\xC0\xAF", "/%C0%AF"},
        {"a surrogate", "/\xED\xA0\x80", "/%ED%A0%80"},
        {"beyond the last character", "/\xF4\x90\x80\x80", "/%F4%90%80%80"},
        {"a Windows path", "C:\\Users\\me\\My Documents", "C:\\Users\\me\\My Documents"},
        {"a share", "\\\\server\\share;x", "\\\\server\\share%3Bx"},
    };
    std::vector<RememberedFolder> all;
    for (const auto& c : cases) {
        const std::vector<RememberedFolder> one{readable(c.path, c.stored)};
        const std::string value = encode_folder_list(one);
        EXPECT_EQ(value, c.stored) << c.what;
        // Encoding is the same on each system, but decoding demands a full path as the running
        // system defines it. A Windows path read elsewhere would come back as damaged, so only the
        // encoding is checked for it.
        if (!platform::is_absolute_path(c.path)) continue;  // the other system's path
        EXPECT_EQ(decode_folder_list(value), one) << c.what;
        all.push_back(one.front());
    }
    // And all of them in one value, in their order.
    EXPECT_EQ(decode_folder_list(encode_folder_list(all)), all);
}

// An entry that cannot be read is kept, with the reason, beside the others.
TEST(RememberedFolders, AValueIsReadEntryByEntry) {
    const struct {
        const char* what;
        std::string value;
        std::vector<RememberedFolder> folders;
    } cases[] = {
        {"empty", "", {}},
        {"two", "/a;/b", {readable("/a", "/a"), readable("/b", "/b")}},
        {"empty entries hold nothing", ";/a;;/b;", {readable("/a", "/a"), readable("/b", "/b")}},
        {"small hexadecimal digits", "/a%3bb", {readable("/a;b", "/a%3bb")}},
        {"an escaped ordinary character", "%2Fa", {readable("/a", "%2Fa")}},
        {"a folder given twice is listed once", "/a;/b;/a", {readable("/a", "/a"), readable("/b", "/b")}},
        {"an escape cut short",
         "/a;/b%4;/c",
         {readable("/a", "/a"), damaged("/b%4", "a % is not followed by two hexadecimal digits"),
          readable("/c", "/c")}},
        {"an escape at the end", "/b%", {damaged("/b%", "a % is not followed by two hexadecimal digits")}},
        {"no hexadecimal digits",
         "/b%GG;/c",
         {damaged("/b%GG", "a % is not followed by two hexadecimal digits"), readable("/c", "/c")}},
        {"an escaped NUL", "/a%00b", {damaged("/a%00b", "it holds a NUL character")}},
        {"no full path", "Docs;/c", {damaged("Docs", "it is not a full path"), readable("/c", "/c")}},
        {"damaged entries given twice stay twice",
         "x;x",
         {damaged("x", "it is not a full path"), damaged("x", "it is not a full path")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_folder_list(c.value), c.folders) << c.what;
        // Saved again, damaged entries are kept as they were stored, and the
        // others read back as the same folders.
        std::string kept;
        for (const RememberedFolder& folder : c.folders) {
            if (!folder.problem.empty()) kept += (kept.empty() ? "" : ";") + folder.stored;
        }
        std::string saved_damaged;
        std::vector<std::string> paths, saved_paths;
        for (const RememberedFolder& folder : decode_folder_list(encode_folder_list(c.folders))) {
            if (!folder.problem.empty()) saved_damaged += (saved_damaged.empty() ? "" : ";") + folder.stored;
            saved_paths.push_back(folder.path);
        }
        for (const RememberedFolder& folder : c.folders) paths.push_back(folder.path);
        EXPECT_EQ(saved_damaged, kept) << c.what;
        EXPECT_EQ(saved_paths, paths) << c.what;
    }
}

// A damaged entry is saved as it was stored, but for what a settings file
// could not hold as it is, escaped so that it reads back the same.
TEST(RememberedFolders, ADamagedEntryIsSavedSoThatItReadsBackTheSame) {
    // Only what the file could not hold is escaped; a bad % must stay bare. For x% and a carriage
    // return the result is x%%0D: its first % is followed by %0, which are not two hexadecimal
    // digits, so the entry is still damaged for the same reason. Escaping that % too would turn it
    // into a different entry.
    const struct {
        const char* what;
        std::string stored;
        std::string saved;
        std::string problem;
    } cases[] = {
        {"a bad escape", "/b%zz", "/b%zz", "a % is not followed by two hexadecimal digits"},
        {"a tab typed by hand", "x\ty", "x%09y", "it is not a full path"},
        {"a carriage return", "x%\r", "x%%0D", "a % is not followed by two hexadecimal digits"},
        {"a leading blank", " x", "%20x", "it is not a full path"},
        {"a stray byte", "\xFFx", "%FFx", "it is not a full path"},
        {"an escaped NUL", "/a%00", "/a%00", "it holds a NUL character"},
    };
    for (const auto& c : cases) {
        // Put second, after /a, so that the entry's own leading blank is inside the value when it
        // is decoded.
        const std::vector<RememberedFolder> read = decode_folder_list("/a;" + c.stored);
        ASSERT_EQ(read.size(), 2u) << c.what;
        EXPECT_EQ(read[1], damaged(c.stored, c.problem)) << c.what;
        // First in the value, where a settings file would drop its blanks.
        const std::string value = encode_folder_list({read[1], read[0]});
        EXPECT_EQ(value, c.saved + ";/a") << c.what;
        const std::vector<RememberedFolder> again = decode_folder_list(value);
        ASSERT_EQ(again.size(), 2u) << c.what;
        EXPECT_EQ(again[0], damaged(c.saved, c.problem)) << c.what;
        // Encoding must settle after one pass: what was escaped the first time is not escaped
        // again, or the entry would grow with each save.
        EXPECT_EQ(encode_folder_list(again), value) << c.what;
    }
}

// Where located folders were is read with the folder each group names, and
// saved again as it was read; what names no listed folder, or cannot be
// read, tells of no backup of theirs and is passed over.
TEST(RememberedFolders, EarlierPlacesAreReadWithTheirFolder) {
    const struct {
        const char* what;
        std::string folders;  // the Folders value
        std::string located;  // the LocatedFrom value
        std::vector<std::vector<std::string>> earlier;
        std::string saved;  // the LocatedFrom value written again
    } cases[] = {
        {"none", "/n;/b", "", {{}, {}}, ""},
        {"one folder located twice", "/n;/b", "/n;/o;/oo", {{"/o", "/oo"}, {}}, "/n;/o;/oo"},
        {"two folders", "/n;/b", "/b;/a;;/n;/o", {{"/o"}, {"/a"}}, "/n;/o;;/b;/a"},
        {"escaped as the list is", "/n%3Bx", "/n%3bx;/o%25;/a%0Ab", {{"/o%", "/a\nb"}}, "/n%3Bx;/o%25;/a%0Ab"},
        {"a folder no longer listed", "/n", "/gone;/o;;/n;/p", {{"/p"}}, "/n;/p"},
        {"places that cannot be read", "/n", "/n;/b%zz;relative;/a%00;/o", {{"/o"}}, "/n;/o"},
        {"a place listed itself", "/n;/b", "/n;/b;/o", {{"/o"}, {}}, "/n;/o"},
        {"a place given twice", "/n", "/n;/o;/o", {{"/o"}}, "/n;/o"},
        {"empty entries at either end", "/n", ";;/n;/o;;", {{"/o"}}, "/n;/o"},
        {"a group of no place", "/n", "/n;;/n;/o", {{"/o"}}, "/n;/o"},
        {"an entry that cannot be read has none", "/n;/b%zz", "/b%zz;/o", {{}, {}}, ""},
    };
    for (const auto& c : cases) {
        std::vector<RememberedFolder> folders = decode_folder_list(c.folders);
        decode_earlier_places(c.located, folders);
        ASSERT_EQ(folders.size(), c.earlier.size()) << c.what;
        for (std::size_t i = 0; i < folders.size(); ++i) EXPECT_EQ(folders[i].earlier, c.earlier[i]) << c.what;
        EXPECT_EQ(encode_earlier_places(folders), c.saved) << c.what;
        // The folders themselves are what Folders alone says.
        EXPECT_EQ(encode_folder_list(folders), encode_folder_list(decode_folder_list(c.folders))) << c.what;
    }
}

class RememberedFoldersTest : public ::testing::Test {
protected:
    // Declared first because the settings and both folder paths are built from it, and members are
    // initialised in order of declaration. It is also destroyed last.
    test::TempDir dir;
    test::TestPlatform platform_;
    test::ScopedSettings settings{dir / "config"};
    std::string folder_a = dir / "a";
    // The name holds the separator, so a list with this folder in it only survives a save if the
    // escaping works.
    std::string folder_b = dir / "b;x";
};

TEST_F(RememberedFoldersTest, AddRemoveAndSaveTouchNothingElse) {
    test::make_folder(folder_a);
    test::write_file(folder_a + "/kept.txt", "x");
    settings.write("Folder=/backups\nPassword=secret\n");
    RememberedFolders list = read_remembered_folders(platform_);
    EXPECT_TRUE(list.unreadable.empty());
    EXPECT_TRUE(list.folders.empty());
    EXPECT_EQ(add_remembered_folder(platform_, list, folder_a).change, ListChange::changed);
    // As the platform normalises it: the same folder is not listed again.
    EXPECT_EQ(add_remembered_folder(platform_, list, folder_a + "/").change, ListChange::unchanged);
    EXPECT_EQ(add_remembered_folder(platform_, list, dir / "./a").change, ListChange::unchanged);
    EXPECT_EQ(add_remembered_folder(platform_, list, folder_b).change, ListChange::changed);
    EXPECT_EQ(save_remembered_folders(platform_, list), std::nullopt);
    EXPECT_EQ(test::read_file(settings.file()),
              "Folder=/backups\nPassword=secret\nFolders=" + folder_a + ";" + dir.path() + "/b%3Bx\n");
    EXPECT_EQ(read_remembered_folders(platform_).folders, list.folders);
    EXPECT_EQ(find_remembered_folder(list, folder_b), 1u);
    EXPECT_EQ(find_remembered_folder(list, dir / "c"), std::nullopt);

    // Removing one takes it off the list and nothing off the disk.
    EXPECT_EQ(remove_remembered_folder(list, 0).change, ListChange::changed);
    EXPECT_EQ(remove_remembered_folder(list, 5).change, ListChange::unchanged);
    EXPECT_EQ(save_remembered_folders(platform_, list), std::nullopt);
    EXPECT_EQ(test::read_file(settings.file()), "Folder=/backups\nPassword=secret\nFolders=" + dir.path() + "/b%3Bx\n");
    EXPECT_TRUE(test::exists(folder_a + "/kept.txt"));
    EXPECT_EQ(remove_remembered_folder(list, 0).change, ListChange::changed);
    EXPECT_EQ(save_remembered_folders(platform_, list), std::nullopt);
    EXPECT_EQ(test::read_file(settings.file()), "Folder=/backups\nPassword=secret\nFolders=\n");
    EXPECT_TRUE(read_remembered_folders(platform_).folders.empty());

    // What the settings window saves leaves the list alone.
    SettingsForm form = stored_settings_form(platform_);
    form.folder = dir.path();
    add_remembered_folder(platform_, list, folder_a);
    ASSERT_EQ(save_remembered_folders(platform_, list), std::nullopt);
    ASSERT_TRUE(platform_.write_settings(settings_form_values(form)));
    EXPECT_EQ(read_remembered_folders(platform_).folders, list.folders);
}

// A folder that was moved takes its entry's place, with the checks of
// adding; one listed already under another entry is refused.
TEST_F(RememberedFoldersTest, ALocatedFolderTakesItsEntrysPlace) {
    test::make_folder(folder_a);
    test::write_file(dir / "file", "x");
    const std::string moved = dir / "moved";
    RememberedFolders list{decode_folder_list(dir / "gone;" + folder_a + ";" + dir / "last"), ""};
    const std::vector<RememberedFolder> before = list.folders;
    const struct {
        const char* what;
        std::size_t index;
        std::string path;
        ListChange change;
    } refused[] = {
        {"a file", 0, dir / "file", ListChange::refused},
        {"listed under another entry", 0, folder_a + "/", ListChange::refused},
        {"no such entry", 7, moved, ListChange::unchanged},
    };
    for (const auto& c : refused) {
        const ListChangeResult result = relocate_remembered_folder(platform_, list, c.index, c.path);
        EXPECT_EQ(result.change, c.change) << c.what;
        EXPECT_EQ(result.message.empty(), c.change != ListChange::refused) << c.what;
        EXPECT_EQ(list.folders, before) << c.what;
    }
    EXPECT_EQ(relocate_remembered_folder(platform_, list, 0, moved + "/").change, ListChange::changed);
    EXPECT_EQ(encode_folder_list(list.folders), moved + ";" + folder_a + ";" + dir / "last");
    RememberedFolders unreadable{{}, "cannot be read"};
    EXPECT_EQ(relocate_remembered_folder(platform_, unreadable, 0, moved).change, ListChange::refused);
}

// Each Locate… keeps where the folder was, newest first, in LocatedFrom;
// Folders stays the list of folders alone, as a program that reads only it
// takes it, and no LocatedFrom is written before a folder is located. A
// place listed again is its own entry's.
TEST_F(RememberedFoldersTest, ALocatedFolderKeepsWhereItWasBesideTheList) {
    const std::string a = dir / "A", b = dir / "B", c = dir / "C", d = dir / "D";
    const std::string head = "Folder=" + dir.path() + "\n";
    settings.write(head + "Folders=" + a + ";" + b + "\n");
    RememberedFolders list = read_remembered_folders(platform_);
    enum class Do { save, locate, add, remove };
    const struct {
        const char* what;
        Do action;
        std::size_t index;
        std::string path;
        std::string folders;                 // the Folders value saved
        std::optional<std::string> located;  // the LocatedFrom value saved
    } steps[] = {
        {"saved before any Locate…", Do::save, 0, "", a + ";" + b, std::nullopt},
        {"located", Do::locate, 0, c, c + ";" + b, c + ";" + a},
        {"located again", Do::locate, 0, d, d + ";" + b, d + ";" + c + ";" + a},
        {"the other one located", Do::locate, 1, a, d + ";" + a, d + ";" + c + ";;" + a + ";" + b},
        {"moved back where it was", Do::locate, 0, c, c + ";" + a, c + ";" + d + ";;" + a + ";" + b},
        {"an earlier place listed again", Do::add, 0, d, c + ";" + a + ";" + d, a + ";" + b},
        {"the located folder removed", Do::remove, 1, "", c + ";" + d, ""},
    };
    for (const auto& step : steps) {
        ListChange change = ListChange::changed;
        switch (step.action) {
            case Do::save: break;
            case Do::locate: change = relocate_remembered_folder(platform_, list, step.index, step.path).change; break;
            case Do::add: change = add_remembered_folder(platform_, list, step.path).change; break;
            case Do::remove: change = remove_remembered_folder(list, step.index).change; break;
        }
        EXPECT_EQ(change, ListChange::changed) << step.what;
        ASSERT_EQ(save_remembered_folders(platform_, list), std::nullopt) << step.what;
        EXPECT_EQ(test::read_file(settings.file()),
                  head + "Folders=" + step.folders + "\n" +
                      (step.located ? "LocatedFrom=" + *step.located + "\n" : std::string()))
            << step.what;
        EXPECT_EQ(read_remembered_folders(platform_), list) << step.what;
        // What Folders alone says is the list, and a run takes the store.
        std::vector<std::string> paths, alone;
        for (const RememberedFolder& folder : list.folders) paths.push_back(folder.path);
        for (const RememberedFolder& folder : decode_folder_list(step.folders)) alone.push_back(folder.path);
        EXPECT_EQ(alone, paths) << step.what;
        EXPECT_EQ(load_settings(platform_).state, SettingsState::ready) << step.what;
    }
}

TEST_F(RememberedFoldersTest, NoStoreIsAnEmptyListThatSaveCreates) {
    RememberedFolders list = read_remembered_folders(platform_);
    EXPECT_TRUE(list.unreadable.empty());
    EXPECT_TRUE(list.folders.empty());
    EXPECT_EQ(add_remembered_folder(platform_, list, folder_a).change, ListChange::changed);
    EXPECT_EQ(save_remembered_folders(platform_, list), std::nullopt);
    EXPECT_EQ(test::read_file(settings.file()), "Folders=" + folder_a + "\n");
}

// Damaged entries are shown, and saved as they were until they are removed.
TEST_F(RememberedFoldersTest, DamagedEntriesStayUntilRemoved) {
    // The damaged entry is at index 1 at first. Removing /a moves it to index 0, so the second
    // removal of index 0 takes the damaged entry itself, and the notice goes with it.
    settings.write("Folders=/a;/b%zz;/c\n");
    RememberedFolders list = read_remembered_folders(platform_);
    EXPECT_EQ(remembered_folders_notice(list),
              "The stored folder /b%zz cannot be read: a % is not followed by two hexadecimal digits. It is kept as "
              "it is until you remove it.");
    EXPECT_EQ(remove_remembered_folder(list, 0).change, ListChange::changed);
    EXPECT_EQ(add_remembered_folder(platform_, list, "/d").change, ListChange::changed);
    EXPECT_EQ(save_remembered_folders(platform_, list), std::nullopt);
    EXPECT_EQ(test::read_file(settings.file()), "Folders=/b%zz;/c;/d\n");
    EXPECT_EQ(remove_remembered_folder(list, 0).change, ListChange::changed);
    EXPECT_EQ(remembered_folders_notice(list), "");
    EXPECT_EQ(save_remembered_folders(platform_, list), std::nullopt);
    EXPECT_EQ(test::read_file(settings.file()), "Folders=/c;/d\n");
}

// A value that cannot be read as a whole is never saved over: a list made
// from nothing would lose every folder in it.
TEST_F(RememberedFoldersTest, AValueThatCannotBeReadIsNeverSavedOver) {
    const std::string too_long = "Folders=/" + std::string(kSettingFolders.longest, 'x') + "\n";
    const struct {
        const char* what;
        std::string content;
        std::string message;
    } cases[] = {
        {"given twice", "Folders=/a\n# mine\nfolders=/b\n",
         "The Folders setting is given twice, on lines 1 and 3 of the settings file! Keep one of them."},
        {"a NUL", "Folders=/a;/b\0c\n"s, "The Folders setting holds a NUL character!"},
        {"too long", too_long, "The Folders setting is too long! Use at most 32767 characters."},
        {"where located folders were, given twice", "Folders=/a\nLocatedFrom=/a;/o\nLocatedFrom=/a;/p\n",
         "The LocatedFrom setting is given twice, on lines 2 and 3 of the settings file! Keep one of them."},
        {"where located folders were, too long",
         "Folders=/a\nLocatedFrom=/a;/" + std::string(kSettingLocatedFrom.longest, 'x') + "\n",
         "The LocatedFrom setting is too long! Use at most 32767 characters."},
    };
    for (const auto& c : cases) {
        settings.write(c.content);
        RememberedFolders list = read_remembered_folders(platform_);
        EXPECT_EQ(list.unreadable, c.message) << c.what;
        EXPECT_EQ(remembered_folders_notice(list), c.message) << c.what;
        EXPECT_TRUE(list.folders.empty()) << c.what;
        EXPECT_EQ(add_remembered_folder(platform_, list, "/c").change, ListChange::refused) << c.what;
        EXPECT_EQ(add_remembered_folder(platform_, list, "/c").message, c.message) << c.what;
        EXPECT_EQ(remove_remembered_folder(list, 0).change, ListChange::refused) << c.what;
        EXPECT_EQ(save_remembered_folders(platform_, list), c.message) << c.what;
        EXPECT_EQ(test::read_file(settings.file()), c.content) << c.what;
    }
    platform_.store_state = platform::StoreState::unreadable;
    platform_.injected_reason = "Permission denied";
    const RememberedFolders list = read_remembered_folders(platform_);
    EXPECT_EQ(list.unreadable, "Cannot read the settings in " + settings.file() + ": Permission denied");
    EXPECT_EQ(save_remembered_folders(platform_, list), list.unreadable);
}

TEST_F(RememberedFoldersTest, AFolderThatDoesNotFitIsRefusedWithTheLimit) {
    // Made by hand, with unreadable left empty, so that it counts as a list that was read without
    // trouble.
    RememberedFolders list;
    // One long path fills the value but for one character.
    std::string longest = "/" + std::string(kSettingFolders.longest - 1, 'x');
    list.folders.push_back(readable(longest, longest));
    // The list already takes 32767 characters. Even the shortest path needs two more with its
    // separator, and /% needs five, because it is stored as %25 after the slash.
    for (const std::string& path : {"/y"s, "/%"s, "/"s}) {
        const ListChangeResult refused = add_remembered_folder(platform_, list, path);
        EXPECT_EQ(refused.change, ListChange::refused) << path;
        EXPECT_EQ(refused.message, "Cannot add " + path +
                                       ": the list of folders would be longer than the Folders setting holds, "
                                       "32767 characters. Remove a folder first.");
        EXPECT_EQ(list.folders.size(), 1u);
    }
    // Two characters off path and stored alike leave 32765, so that ;/ brings the value to 32767.
    for (int i = 0; i < 2; ++i) {
        list.folders.front().path.pop_back();
        list.folders.front().stored.pop_back();
    }
    // ";/" fits now: the value is then exactly as long as the setting holds.
    EXPECT_EQ(add_remembered_folder(platform_, list, "/").change, ListChange::changed);
    EXPECT_EQ(platform::setting_length(encode_folder_list(list.folders)), kSettingFolders.longest);
    // A file is no folder to list; one that is missing now may be.
    test::write_file(dir / "file.txt", "x");
    // Takes the / off again, leaving room for two characters. The file's path would not fit
    // either, yet the message names the file: what the path is gets checked before the length.
    list.folders.pop_back();
    EXPECT_EQ(add_remembered_folder(platform_, list, dir / "file.txt").message,
              "Cannot add " + dir / "file.txt" + ": it is a file, not a folder.");
    EXPECT_EQ(add_remembered_folder(platform_, list, "/").change, ListChange::changed);
    EXPECT_EQ(add_remembered_folder(platform_, list, "").change, ListChange::refused);
    EXPECT_EQ(add_remembered_folder(platform_, list, "").message, "Cannot add : it is not a full path.");
}

// A value typed by hand may hold what Save escapes: a tab grows to %09.
TEST_F(RememberedFoldersTest, AListThatWouldGrowTooLongIsNotSaved) {
    // As typed, the value has 3 + 32764 = 32767 characters and can be read. Saved, the tab takes
    // three characters instead of one, which makes 32769.
    const std::string typed = "/a\t" + std::string(kSettingFolders.longest - 3, 'x');
    settings.write("Folders=" + typed + "\n");
    RememberedFolders list = read_remembered_folders(platform_);
    ASSERT_EQ(list.folders, std::vector<RememberedFolder>{readable(typed, typed)});
    EXPECT_EQ(save_remembered_folders(platform_, list),
              "The list of folders cannot be saved: it is longer than the Folders setting holds, 32767 characters. "
              "Remove a folder first.");
    EXPECT_EQ(test::read_file(settings.file()), "Folders=" + typed + "\n");
    // Only path is shortened, while stored keeps the old text: a readable entry is encoded afresh
    // from its path. Its 32765 characters and the two that the tab adds come to exactly 32767.
    list.folders.front().path.resize(list.folders.front().path.size() - 2);
    EXPECT_EQ(save_remembered_folders(platform_, list), std::nullopt);
    EXPECT_EQ(read_remembered_folders(platform_).folders.front().path, list.folders.front().path);
}

TEST_F(RememberedFoldersTest, AFailedSaveSaysWhere) {
    settings.write("Folders=/a\n");
    RememberedFolders list = read_remembered_folders(platform_);
    add_remembered_folder(platform_, list, "/b");
    platform_.settings_rename_fails = [](const std::string&) { return true; };
    const std::optional<std::string> said = save_remembered_folders(platform_, list);
    // Where, and why: the system's words for the rename's failure (the hook's EIO).
    EXPECT_EQ(said, "The settings could not be saved in " + platform_.settings_location() + ": Input/output error.");
    // The file still holds the list without /b; the change exists only in memory.
    EXPECT_EQ(test::read_file(settings.file()), "Folders=/a\n");
}

// A run neither reads the list nor stops for it, whatever it holds.
TEST_F(RememberedFoldersTest, ARunIgnoresTheList) {
    // One value each with damaged entries, a second Folders line, an escaped NUL and a raw NUL.
    // The s suffix keeps the text after the raw NUL, where a plain literal would end.
    for (const std::string& content : {"Folder=/b\nFolders=/a;x%z\n"s, "Folder=/b\nFolders=/a\nFolders=/c\n"s,
                                       "Folder=/b\nFOLDERS=/a%00\n"s, "Folder=/b\nFolders=/a\0b\n"s}) {
        settings.write(content);
        const LoadedSettings loaded = load_settings(platform_);
        EXPECT_EQ(loaded.state, SettingsState::ready) << content;
        EXPECT_EQ(loaded.message, "") << content;
        EXPECT_EQ(loaded.values.folder, "/b") << content;
    }
    EXPECT_TRUE(is_known_setting("Folders"));
    EXPECT_TRUE(is_known_setting("folders"));
}

}  // namespace
}  // namespace tovik
