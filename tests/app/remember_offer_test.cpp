#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "app/remember_offer.h"
#include "app/remembered_folders.h"
#include "app/settings.h"
#include "tests/support/test_platform.h"

namespace tovik {
namespace {

using namespace std::string_literals;

class RememberOfferTest : public ::testing::Test {
protected:
    RememberOfferTest() {
        test::make_folder(folder);
        test::make_folder(other);
        test::write_file(file, "x");
    }

    // The settings file as it is now; "" where there is none.
    std::string stored() const { return test::exists(settings.file()) ? test::read_file(settings.file()) : ""; }

    test::TempDir dir;
    test::TestPlatform platform_;
    test::ScopedSettings settings{dir / "config"};
    std::string folder = dir / "Docs";
    std::string other = dir / "Photos";
    std::string file = dir / "Docs/letter.txt";
};

// The box shows for a folder the list does not hold yet and can take; it
// is ticked at first only where the list is empty.
TEST_F(RememberOfferTest, TheBoxShowsForAFolderTheListCanTake) {
    const std::string too_long = "/" + std::string(kSettingFolders.longest - 2, 'x');
    const struct {
        const char* what;
        std::optional<std::string> content;  // the settings file; none: no file
        std::string source;                  // "" for the folder
        bool shown;
        bool ticked;
    } cases[] = {
        {"no settings file", std::nullopt, "", true, true},
        {"no list", "Folder=/backups\n", "", true, true},
        {"an empty list", "Folders=\n", "", true, true},
        {"another folder listed", "Folders=" + other + "\n", "", true, false},
        {"only a damaged entry listed", "Folders=/b%zz\n", "", true, false},
        {"the folder listed", "Folders=" + other + ";" + folder + "\n", "", false, false},
        {"the folder listed, named another way", "Folders=" + folder + "\n", folder + "/", false, false},
        {"a file, backed up under its own name", "Folders=\n", file, false, false},
        {"a folder that is gone", "Folders=\n", dir / "gone", false, false},
        {"a list given twice", "Folders=\nFolders=" + other + "\n", "", false, false},
        {"a list with a NUL", "Folders=/a\0b\n"s, "", false, false},
        {"a list too long to read", "Folders=/" + std::string(kSettingFolders.longest, 'x') + "\n", "", false, false},
        {"a list the folder would make too long", "Folders=" + too_long + "\n", "", false, false},
    };
    for (const auto& c : cases) {
        if (c.content) {
            settings.write(*c.content);
        } else if (test::exists(settings.file())) {
            std::remove(settings.file().c_str());
        }
        const RememberOffer offer = remember_offer(platform_, c.source.empty() ? folder : c.source);
        EXPECT_EQ(offer.shown(), c.shown) << c.what;
        EXPECT_EQ(offer.ticked, c.ticked) << c.what;
        if (c.shown) {
            EXPECT_EQ(offer.folder, folder) << c.what;
        }
        // Showing the box writes nothing.
        EXPECT_EQ(stored(), c.content.value_or("")) << c.what;
    }
    // Nor where the settings cannot be read at all.
    settings.write("Folders=\n");
    platform_.store_state = platform::StoreState::unreadable;
    EXPECT_FALSE(remember_offer(platform_, folder).shown());
}

// Closing writes the box as the user left it, into the list as it is stored
// then; an unticked box writes nothing, whatever was ticked before.
TEST_F(RememberOfferTest, ClosingAddsTheFolderOnlyWhenTicked) {
    const struct {
        const char* what;
        std::string before;     // when the summary shows
        std::string meanwhile;  // when it closes
        bool ticked;
        std::string after;
    } cases[] = {
        {"ticked, an empty list", "Folder=/b\n", "Folder=/b\n", true, "Folder=/b\nFolders=" + folder + "\n"},
        {"unticked, an empty list", "Folder=/b\n", "Folder=/b\n", false, "Folder=/b\n"},
        {"ticked, another folder", "Folders=" + other + "\n", "Folders=" + other + "\n", true,
         "Folders=" + other + ";" + folder + "\n"},
        {"unticked, another folder", "Folders=" + other + "\n", "Folders=" + other + "\n", false,
         "Folders=" + other + "\n"},
        {"a folder added meanwhile stays", "Folders=\n", "Folders=" + other + "\n", true,
         "Folders=" + other + ";" + folder + "\n"},
        {"the folder added meanwhile", "Folders=\n", "# mine\nFolders=" + folder + "\n", true,
         "# mine\nFolders=" + folder + "\n"},
    };
    for (const auto& c : cases) {
        settings.write(c.before);
        const RememberOffer offer = remember_offer(platform_, folder);
        ASSERT_TRUE(offer.shown()) << c.what;
        settings.write(c.meanwhile);
        EXPECT_EQ(remember_when_closed(platform_, offer, c.ticked), std::nullopt) << c.what;
        EXPECT_EQ(stored(), c.after) << c.what;
    }
    // No box, nothing to write, ticked or not.
    settings.write("Folders=" + folder + "\n");
    EXPECT_EQ(remember_when_closed(platform_, remember_offer(platform_, folder), true), std::nullopt);
    EXPECT_EQ(stored(), "Folders=" + folder + "\n");
}

// Where the folder cannot be remembered, the message says so, and why.
TEST_F(RememberOfferTest, AFolderThatCannotBeRememberedIsSaidWithWhy) {
    settings.write("Folders=" + other + "\n");
    const RememberOffer offer = remember_offer(platform_, folder);
    ASSERT_TRUE(offer.shown());
    const std::string cannot = "Cannot remember " + folder + " in the main window's list. ";

    // The store refuses the new list: where it is and the system's reason.
    platform_.settings_rename_fails = [](const std::string&) { return true; };
    EXPECT_EQ(remember_when_closed(platform_, offer, true),
              cannot + "The settings could not be saved in " + settings.file() + ": Input/output error.");
    EXPECT_EQ(stored(), "Folders=" + other + "\n");
    platform_.reset();

    // The list was damaged meanwhile: it is not saved over.
    const std::string damaged = "Folders=" + other + "\nFolders=/x\n";
    settings.write(damaged);
    EXPECT_EQ(remember_when_closed(platform_, offer, true),
              cannot + "The Folders setting is given twice, on lines 1 and 2 of the settings file! Keep one of them.");
    EXPECT_EQ(stored(), damaged);

    // An unticked box says nothing, even where saving would fail.
    platform_.settings_rename_fails = [](const std::string&) { return true; };
    EXPECT_EQ(remember_when_closed(platform_, offer, false), std::nullopt);
}

}  // namespace
}  // namespace tovik
