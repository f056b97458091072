#include "app/remembered_folders.h"

#include <algorithm>
#include <cstdio>

#include "app/printable.h"
#include "app/settings.h"
#include "app/settings_form.h"

namespace tovik {

namespace {

constexpr char kListSeparator = ';';
constexpr char kEscape = '%';

// Four characters hold '%', two digits and the closing NUL: ';' becomes %3B. The byte must be
// unsigned, or one above 0x7F could print as a negative number's many digits.
void append_escaped(std::string& out, unsigned char byte) {
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
    out += escaped;
}

// Escapes what would split the list, and what a settings file's line cannot
// hold as it is (the same value goes into the registry); '%' too, unless the text is an entry that could not be read, whose
// escapes, good or bad, are kept as they are. An escaped byte reads back as
// the byte itself would: escaping never changes what an entry says.
std::string escape(std::string_view path, bool escape_percent) {
    std::string out;
    for (std::size_t i = 0; i < path.size();) {
        const auto byte = static_cast<unsigned char>(path[i]);
        const std::size_t sequence = utf8_sequence(path.substr(i));
        // A settings file drops the blanks that begin a value.
        const bool leading_blank = i == 0 && byte == ' ';
        // A sequence of 0 marks a byte that is no part of UTF-8 text, which is escaped alone;
        // otherwise the whole character is copied at once. The blank is tested at the start of
        // each entry, not just of the value, so " a" becomes "%20a" wherever it stands in the
        // list.
        if (sequence == 0 || byte < 0x20 || byte == 0x7F || (escape_percent && byte == kEscape) ||
            byte == kListSeparator || leading_blank) {
            append_escaped(out, byte);
            ++i;
        } else {
            out.append(path.substr(i, sequence));
            i += sequence;
        }
    }
    return out;
}

// Without escaping '%' itself, a folder named "100%25" would read back as "100%"; it is stored as
// "100%2525".
std::string encode_path(std::string_view path) { return escape(path, true); }

// Gives -1 for anything but a hexadecimal digit. Small letters are taken too, though escapes are
// written with capitals.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

RememberedFolder decode_entry(std::string_view stored) {
    RememberedFolder entry{{}, std::string(stored), {}, {}};
    std::string path;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] != kEscape) {
            path += stored[i];
            continue;
        }
        const bool room = i + 2 < stored.size();
        const int high = room ? hex_digit(stored[i + 1]) : -1;
        const int low = room ? hex_digit(stored[i + 2]) : -1;
        if (high < 0 || low < 0) {
            entry.problem = "a % is not followed by two hexadecimal digits";
            return entry;
        }
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (path.find('\0') != std::string::npos) {
        entry.problem = "it holds a NUL character";
    } else if (!platform::is_absolute_path(path)) {
        entry.problem = "it is not a full path";
    } else {
        entry.path = std::move(path);
    }
    return entry;
}

bool holds_path(const RememberedFolders& list, std::string_view path) {
    return find_remembered_folder(list, path).has_value();
}

std::string too_long_message(std::string_view path) {
    return "Cannot add " + printable(path) + ": the list of folders would be longer than the " +
           std::string(kSettingFolders.name) + " setting holds, " + std::to_string(kSettingFolders.longest) +
           " characters. Remove a folder first.";
}

bool too_long(const std::string& value, const SettingName& setting) {
    return platform::setting_length(value) > setting.longest;
}

// A place is one folder's only: once it is listed (added again, or another
// entry located there), its backups are that entry's, and no other's.
void forget_earlier_place(std::vector<RememberedFolder>& folders, std::string_view path) {
    for (RememberedFolder& folder : folders) {
        std::erase_if(folder.earlier,
                      [path](const std::string& earlier) { return platform::same_entry_name(earlier, path); });
    }
}

// The value of a list setting (Folders, LocatedFrom) of the opened store, or
// why it cannot be taken as a whole; a missing one is empty.
std::optional<std::string> read_list_setting(platform::Platform& os, const SettingName& setting, std::string& value) {
    const std::string name(setting.name);
    std::vector<platform::StoredSetting> given;
    for (const platform::StoredSetting& stored : os.stored_settings()) {
        if (platform::equal_ignoring_case(stored.name, name)) given.push_back(stored);
    }
    if (given.size() > 1) {
        // Either line taken would be lost when the other is saved over it.
        return repeated_setting_message({setting.name, given[0].line, given[1].line});
    }
    switch (os.read_setting(name, setting.longest + 1, value)) {
        case platform::SettingStatus::missing: value.clear(); return std::nullopt;
        case platform::SettingStatus::holds_nul: return "The " + name + " setting holds a NUL character!";
        case platform::SettingStatus::too_large:
            return "The " + name + " setting is too long! Use at most " + std::to_string(setting.longest) +
                   " characters.";
        case platform::SettingStatus::ok: break;
    }
    return std::nullopt;
}

// Whether the store holds a LocatedFrom value now, empty or not.
bool located_stored(platform::Platform& os) {
    if (os.open_settings().value != platform::StoreState::opened) return false;
    std::string value;
    return os.read_setting(std::string(kSettingLocatedFrom.name), 1, value) != platform::SettingStatus::missing;
}

}  // namespace

// Readable entries are encoded afresh from their path and their stored text is ignored, so an
// escape typed as %3b is saved as %3B.
std::string encode_folder_list(const std::vector<RememberedFolder>& folders) {
    std::string value;
    for (const RememberedFolder& folder : folders) {
        // Compares addresses, not contents: the separator goes before each entry but the first,
        // even if two entries are equal.
        if (&folder != &folders.front()) value += kListSeparator;
        value += folder.problem.empty() ? encode_path(folder.path) : escape(folder.stored, false);
    }
    return value;
}

// Splits before decoding, so an escaped ';' inside a path cannot end an entry. Where "/a" is a
// full path, "/a;;/b;/a" gives "/a" and "/b".
std::vector<RememberedFolder> decode_folder_list(std::string_view value) {
    RememberedFolders list;
    while (!value.empty()) {
        const auto end = value.find(kListSeparator);
        const std::string_view stored = value.substr(0, end);
        value = end == std::string_view::npos ? std::string_view{} : value.substr(end + 1);
        if (stored.empty()) continue;
        RememberedFolder entry = decode_entry(stored);
        // Only readable entries are compared; unreadable ones are all kept, even when their text
        // is the same.
        if (entry.problem.empty() && holds_path(list, entry.path)) continue;
        list.folders.push_back(std::move(entry));
    }
    // A member of a local variable is not moved on return by itself; without the move the list
    // would be copied.
    return std::move(list.folders);
}

std::string encode_earlier_places(const std::vector<RememberedFolder>& folders) {
    std::string value;
    for (const RememberedFolder& folder : folders) {
        if (!folder.problem.empty() || folder.earlier.empty()) continue;
        // An empty entry ends the group before.
        if (!value.empty()) value += std::string(2, kListSeparator);
        value += encode_path(folder.path);
        for (const std::string& earlier : folder.earlier) value += kListSeparator + encode_path(earlier);
    }
    return value;
}

void decode_earlier_places(std::string_view value, std::vector<RememberedFolder>& folders) {
    RememberedFolders list{std::move(folders), {}};
    RememberedFolder* group = nullptr;  // the listed folder whose places follow
    bool names_folder = true;           // the next entry begins a group
    for (std::string_view rest = value;;) {
        const auto end = rest.find(kListSeparator);
        const std::string_view stored = rest.substr(0, end);
        if (stored.empty()) {
            names_folder = true;
            group = nullptr;
        } else if (const RememberedFolder entry = decode_entry(stored); names_folder) {
            const auto index = entry.problem.empty() ? find_remembered_folder(list, entry.path) : std::nullopt;
            group = index ? &list.folders[*index] : nullptr;
            names_folder = false;
        } else if (group != nullptr && entry.problem.empty() && !holds_path(list, entry.path)) {
            std::vector<std::string>& earlier = group->earlier;
            if (std::none_of(earlier.begin(), earlier.end(),
                             [&entry](const std::string& e) { return platform::same_entry_name(e, entry.path); })) {
                earlier.push_back(entry.path);
            }
        }
        if (end == std::string_view::npos) break;
        rest = rest.substr(end + 1);
    }
    folders = std::move(list.folders);
}

RememberedFolders read_remembered_folders(platform::Platform& os) {
    RememberedFolders list;
    const platform::Answer<platform::StoreState> store = os.open_settings();
    switch (store.value) {
        case platform::StoreState::missing: return list;
        case platform::StoreState::unreadable:
            list.unreadable = "Cannot read the settings in " + printable(os.settings_location()) + ": " +
                              store.reason();
            return list;
        case platform::StoreState::opened: break;
    }
    std::string value;
    std::string earlier;
    // Saving over an earlier places' value that could not be read would
    // lose it as surely as a list's.
    for (auto [setting, read] : {std::pair{&kSettingFolders, &value}, std::pair{&kSettingLocatedFrom, &earlier}}) {
        if (auto problem = read_list_setting(os, *setting, *read)) {
            list.unreadable = std::move(*problem);
            return list;
        }
    }
    list.folders = decode_folder_list(value);
    decode_earlier_places(earlier, list.folders);
    return list;
}

std::string unreadable_entry_text(const RememberedFolder& entry) {
    return "The stored folder " + printable(entry.stored) + " cannot be read: " + entry.problem + ".";
}

std::string remembered_folders_notice(const RememberedFolders& list) {
    if (!list.unreadable.empty()) return list.unreadable;
    std::string notice;
    for (const RememberedFolder& folder : list.folders) {
        if (folder.problem.empty()) continue;
        if (!notice.empty()) notice += '\n';
        notice += unreadable_entry_text(folder) + " It is kept as it is until you remove it.";
    }
    return notice;
}

// The position counts unreadable entries too, although they never match, so it can be passed to
// remove_remembered_folder as it is.
std::optional<std::size_t> find_remembered_folder(const RememberedFolders& list, std::string_view path) {
    for (std::size_t i = 0; i < list.folders.size(); ++i) {
        const RememberedFolder& folder = list.folders[i];
        if (folder.problem.empty() && platform::same_entry_name(folder.path, path)) return i;
    }
    return std::nullopt;
}

ListChangeResult add_remembered_folder(platform::Platform& os, RememberedFolders& list, std::string_view path) {
    if (!list.unreadable.empty()) return {ListChange::refused, list.unreadable};
    const std::string folder = os.normalize_source_path(std::string(path));
    if (!platform::is_absolute_path(folder) || folder.find('\0') != std::string::npos) {
        return {ListChange::refused, "Cannot add " + printable(path) + ": it is not a full path."};
    }
    // A file would be backed up as its folder, under that folder's name:
    // the list would never find its archives. A folder that is missing now
    // (a disk not plugged in) may be listed all the same.
    if (os.path_kind(folder) == platform::PathKind::file) {
        return {ListChange::refused, "Cannot add " + printable(folder) + ": it is a file, not a folder."};
    }
    if (holds_path(list, folder)) return {ListChange::unchanged, {}};
    list.folders.push_back({folder, encode_path(folder), {}, {}});
    if (too_long(encode_folder_list(list.folders), kSettingFolders)) {
        list.folders.pop_back();
        return {ListChange::refused, too_long_message(folder)};
    }
    forget_earlier_place(list.folders, folder);
    return {ListChange::changed, {}};
}

ListChangeResult relocate_remembered_folder(platform::Platform& os, RememberedFolders& list, std::size_t index,
                                            std::string_view path) {
    if (!list.unreadable.empty()) return {ListChange::refused, list.unreadable};
    if (index >= list.folders.size()) return {ListChange::unchanged, {}};
    // Adding it to the list without this entry tells whether the new place
    // may be listed at all, with the same words.
    RememberedFolders others = list;
    others.folders.erase(others.folders.begin() + static_cast<std::ptrdiff_t>(index));
    const ListChangeResult added = add_remembered_folder(os, others, path);
    if (added.change == ListChange::refused) return added;
    if (added.change == ListChange::unchanged) {
        return {ListChange::refused,
                "Cannot move the entry to " + printable(path) + ": that folder is listed already."};
    }
    RememberedFolder moved = std::move(others.folders.back());
    others.folders.pop_back();
    const RememberedFolder& before = list.folders[index];
    // Its backups so far are under the old path's name and say the old path:
    // they stay found through it. One moved back is where it was.
    if (before.problem.empty()) moved.earlier.push_back(before.path);
    moved.earlier.insert(moved.earlier.end(), before.earlier.begin(), before.earlier.end());
    std::erase_if(moved.earlier,
                  [&moved](const std::string& earlier) { return platform::same_entry_name(earlier, moved.path); });
    others.folders.insert(others.folders.begin() + static_cast<std::ptrdiff_t>(index), std::move(moved));
    if (too_long(encode_earlier_places(others.folders), kSettingLocatedFrom)) {
        return {ListChange::refused, "Cannot move the entry to " + printable(path) +
                                         ": the record of where the listed folders were would be longer than the " +
                                         std::string(kSettingLocatedFrom.name) + " setting holds, " +
                                         std::to_string(kSettingLocatedFrom.longest) +
                                         " characters. Remove a folder first."};
    }
    list.folders = std::move(others.folders);
    return {ListChange::changed, {}};
}

// An index past the end changes nothing. After a removal the later entries move down by one, so
// positions found earlier no longer hold for them.
ListChangeResult remove_remembered_folder(RememberedFolders& list, std::size_t index) {
    if (!list.unreadable.empty()) return {ListChange::refused, list.unreadable};
    if (index >= list.folders.size()) return {ListChange::unchanged, {}};
    list.folders.erase(list.folders.begin() + static_cast<std::ptrdiff_t>(index));
    return {ListChange::changed, {}};
}

std::optional<std::string> save_remembered_folders(platform::Platform& os, const RememberedFolders& list) {
    // What could not be read is not replaced by what little was.
    if (!list.unreadable.empty()) return list.unreadable;
    // A list read from a value typed by hand may grow once its paths are
    // escaped; what is saved must read back.
    const std::string value = encode_folder_list(list.folders);
    const std::string earlier = encode_earlier_places(list.folders);
    for (auto [setting, held] : {std::pair{&kSettingFolders, &value}, std::pair{&kSettingLocatedFrom, &earlier}}) {
        if (!too_long(*held, *setting)) continue;
        return "The list of folders cannot be saved: it is longer than the " + std::string(setting->name) +
               " setting holds, " + std::to_string(setting->longest) + " characters. Remove a folder first.";
    }
    platform::SettingValues values{{std::string(kSettingFolders.name), value}};
    // A store that never had a folder located keeps no LocatedFrom, not even
    // an empty one: a program that does not know the name refuses a store
    // that holds it.
    if (!earlier.empty() || located_stored(os)) values.emplace_back(kSettingLocatedFrom.name, earlier);
    if (const platform::Done saved = os.write_settings(values); !saved) {
        return settings_not_saved_message(os, saved.reason());
    }
    return std::nullopt;
}

}  // namespace tovik
