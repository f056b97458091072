#include "platform/posix/settings_file.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tovik::platform {

namespace {

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

}  // namespace

std::string settings_file_path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (config != nullptr && config[0] == '/') {
        folder = config;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        folder = join_path(home, ".config");
    } else {
        return {};
    }
    return join_path(join_path(folder, "tovik-backup"), "settings");
}

SettingsMap parse_settings(std::string_view content) {
    SettingsMap settings;
    while (!content.empty()) {
        const auto end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        settings[lower(line.substr(0, equals))] = std::string(line.substr(equals + 1));
    }
    return settings;
}

SettingStatus lookup_setting(const SettingsMap& settings, const std::string& name, std::size_t capacity,
                             std::string& value) {
    const auto found = settings.find(lower(name));
    if (found == settings.end()) return SettingStatus::missing;
    if (found->second.size() + 1 > capacity) return SettingStatus::too_large;
    value = found->second.substr(0, found->second.find('\0'));
    return SettingStatus::ok;
}

}  // namespace tovik::platform
