// The per-user settings file that stands in for the registry key
// "Software\Tovik Backup": one Name=value line per value.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tovik::platform {

// Value names are matched without regard to case, as registry value names are.
using SettingsMap = std::map<std::string, std::string>;

// ${XDG_CONFIG_HOME:-$HOME/.config}/tovik-backup/settings; empty when neither
// variable gives a folder.
std::string settings_file_path();

// A value is the raw bytes after the first '=' up to the end of its line (a
// carriage return before the line feed is not part of it). A name given twice
// takes its last line. Lines without '=' are ignored.
SettingsMap parse_settings(std::string_view content);

// The registry's rules: a value whose bytes and terminator exceed `capacity`
// does not fit; a value is taken up to its first NUL byte.
SettingStatus lookup_setting(const SettingsMap& settings, const std::string& name, std::size_t capacity,
                             std::string& value);

}  // namespace tovik::platform
