#include "platform/posix/settings_file.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tovik::platform {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kBlanks = " \t";

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string_view trim_front(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

std::string_view trim_back(std::string_view text) {
    const auto last = text.find_last_not_of(kBlanks);
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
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

SettingsFile parse_settings(std::string_view content) {
    SettingsFile file;
    if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
    int number = 0;
    while (!content.empty()) {
        ++number;
        const auto end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_front(line);
        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        const std::string_view name = equals == std::string_view::npos ? std::string_view{} : trim_back(line.substr(0, equals));
        file.names.push_back({std::string(name), number});
        if (name.empty()) continue;
        file.values[lower(name)] = std::string(trim_front(line.substr(equals + 1)));
    }
    return file;
}

SettingStatus lookup_setting(const SettingsMap& settings, const std::string& name, std::size_t capacity,
                             std::string& value) {
    const auto found = settings.find(lower(name));
    if (found == settings.end()) return SettingStatus::missing;
    if (found->second.find('\0') != std::string::npos) return SettingStatus::holds_nul;
    if (found->second.size() + 1 > capacity) return SettingStatus::too_large;
    value = found->second;
    return SettingStatus::ok;
}

}  // namespace tovik::platform
