// The folders the main window lists and backs up, remembered in the Folders
// setting. Only the list is stored: when each was last backed up is read
// from its archives (app/backup_archives.h).
//
// The list is one value: the folders' paths joined by ';'. In each path '%',
// ';', control characters and bytes that are no part of UTF-8 text are
// written as %XX (two capital hexadecimal digits), so that every path a run
// can back up comes back byte for byte, and the value holds nothing the
// settings file or the registry could not (a line break, a stray byte).
//
// Where a folder was before Locate… found it again is kept in a value of its
// own, LocatedFrom, written only once there is something to keep: each such
// folder as Folders lists it, then the places it was located from, newest
// first, escaped alike and joined by ';', one folder's group from the next by
// an empty entry ("/new;/old;;/b;/a"). Folders itself stays as an earlier
// program writes and reads it: no entry of it changes meaning.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tovik {

// One entry of the list.
struct RememberedFolder {
    std::string path;    // the folder; empty when the entry cannot be read
    std::string stored;  // the entry as the value holds it
    // Why the entry cannot be read; empty when it can. Such an entry is kept
    // and saved as it is stored until the user removes it: a list that
    // dropped it would lose a folder without a word. Only what the store
    // could not hold as it is (a control character typed by hand, a blank
    // that would begin the value) is then escaped, which reads back the same.
    std::string problem;
    // Where the folder was before Locate… found it at `path`, the latest
    // first: the backups made there are its backups too, and stay found.
    std::vector<std::string> earlier;
    bool operator==(const RememberedFolder&) const = default;
};

struct RememberedFolders {
    std::vector<RememberedFolder> folders;
    // Set when the value as a whole cannot be read (the store cannot be
    // read, the value holds a NUL, is too long, or is given twice): the list
    // is then empty, and nothing is saved over the stored value.
    std::string unreadable;
    bool operator==(const RememberedFolders&) const = default;
};

// The value that holds these folders.
std::string encode_folder_list(const std::vector<RememberedFolder>& folders);
// The entries of a value, readable or not, in order; empty entries (a ';'
// left at the end by hand) hold nothing and are passed over, and a folder
// given twice is listed once.
std::vector<RememberedFolder> decode_folder_list(std::string_view value);

// The LocatedFrom value that holds where these folders were before; empty
// when none was located.
std::string encode_earlier_places(const std::vector<RememberedFolder>& folders);
// Gives each readable folder its earlier places from a LocatedFrom value.
// What names no listed folder, or cannot be read, is passed over: it only
// ever told where older backups are, which stay on the disk. A place that is
// listed itself is its own entry's, never another's.
void decode_earlier_places(std::string_view value, std::vector<RememberedFolder>& folders);

// The list as the store holds it now.
RememberedFolders read_remembered_folders(platform::Platform& os);

// What is said of an entry that cannot be read: "The stored folder
// /t/100% cannot be read: <why>."
std::string unreadable_entry_text(const RememberedFolder& entry);

// What the window says of the entries it cannot read, one line each; empty
// when there is none.
std::string remembered_folders_notice(const RememberedFolders& list);

enum class ListChange {
    changed,
    unchanged,  // the folder is listed already (or not at all, for a removal)
    refused,    // the message says why
};

struct ListChangeResult {
    ListChange change;
    std::string message;  // why it was refused
};

// Adds a folder at the end of the list, as the platform normalises its
// path. One already listed, as the platform compares paths (Windows without
// regard to case), is not added again. Refused for an unreadable list, a
// path that is not absolute, or one that would make the value longer than
// the setting holds, or for a file; a folder that is missing now (a disk not
// plugged in) is taken.
ListChangeResult add_remembered_folder(platform::Platform& os, RememberedFolders& list, std::string_view path);

// Puts `path` in the place of the entry at `index` (a folder that was moved
// or renamed), with the checks of adding; a path listed already under
// another entry is refused, as two entries would be one folder. Nothing on
// the disk is touched: the old backups stay where they are, and the old path
// goes first into the entry's earlier places, so that they are still found.
ListChangeResult relocate_remembered_folder(platform::Platform& os, RememberedFolders& list, std::size_t index,
                                            std::string_view path);

// Takes the entry at `index` off the list; nothing on the disk is touched.
ListChangeResult remove_remembered_folder(RememberedFolders& list, std::size_t index);

// Where `path` is in the list, as the platform compares paths.
std::optional<std::size_t> find_remembered_folder(const RememberedFolders& list, std::string_view path);

// Stores the list (Folders, and LocatedFrom where there is one or was), and
// nothing else of the settings. The message that says why it was not saved,
// if it was not: the list could not be read, the store refused it, or a
// value would be longer than its setting holds (a path typed by hand with a
// tab in it grows when it is escaped).
std::optional<std::string> save_remembered_folders(platform::Platform& os, const RememberedFolders& list);

}  // namespace tovik
