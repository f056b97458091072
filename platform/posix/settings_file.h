// The per-user settings file that stands in for the registry key
// "Software\Tovik Backup": one Name=value line per value.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tovik::platform {

// Value names are matched without regard to case, as registry value names are.
using SettingsMap = std::map<std::string, std::string>;

struct SettingsFile {
    SettingsMap values;
    // Every line that is neither blank nor a comment, in order.
    std::vector<StoredSetting> names;
};

// ${XDG_CONFIG_HOME:-$HOME/.config}/tovik-backup/settings; empty when neither
// variable gives a folder.
std::string settings_file_path();

// Lines as people type them in an editor: a byte-order mark before the first
// line, blanks before a name, between it and '=' and between '=' and the value
// are no part of either; the value then runs to the end of its line (a
// carriage return before the line feed is not part of it), so its own inner
// and trailing blanks stay. Blank lines and lines whose first character
// other than a blank is '#' are passed over. A name given twice takes its
// last line here; the run refuses such a file (see repeated_settings). A
// line without '=', or with nothing before it, is listed in `names` with an
// empty name.
SettingsFile parse_settings(std::string_view content);

// The registry's rules: a value whose characters and terminator exceed
// `capacity` does not fit. A value with a NUL byte is refused whole: cut at its NUL it
// would be less than what was written.
SettingStatus lookup_setting(const SettingsMap& settings, const std::string& name, std::size_t capacity,
                             std::string& value);

// The file's new content with these values set: the first line of each
// name (in any case) gets the new value, later lines of that name go (the
// last line would win otherwise), names without a line are added at the
// end. Every other line (comments, blank lines, other names, lines that are
// no setting) stays as it was, byte for byte, and so does each kept line's
// ending. Values must not hold line breaks, nor begin with a blank.
std::string rewrite_settings(std::string_view content, const SettingValues& values);

// Puts the written temporary file in the settings file's place. Root writes
// through any mode bits, so a test cannot make the rename fail from outside:
// `settings_replace_fails`, when set, is asked first (with the settings
// file's path) and true fails the rename as the system would.
bool replace_settings_file(const std::string& temporary, const std::string& path);
extern std::function<bool(const std::string& path)> settings_replace_fails;

}  // namespace tovik::platform
