/*
 * Locates, parses and rewrites a per-user text file of Name=value lines. Reading and rewriting
 * both go through parse_line, so they agree on what is a name, a comment or a blank line.
 * parse_settings builds a map keyed by lower-cased names, which lookup_setting searches with a
 * lower-cased name; rewrite_settings works on the raw text instead, because the map has lost the
 * comments, order and line ends it must keep. replace_settings_file then moves a finished
 * temporary file over the old one.
 */
#include "platform/posix/settings_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tovik::platform {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kBlanks = " \t";

std::string lower(std::string_view text) {
    std::string result(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 0x7F.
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

// The name of a line that is a setting, and where its value begins; an
// empty name for a line that is blank or a comment (`is_setting` false) or
// one that is no Name=value (`is_setting` true).
struct ParsedLine {
    bool is_setting = false;
    std::string_view name;
    std::string_view value;
};

// The views in the result point into `line`, so its text must outlive them. For "  Keep = a b  \r"
// the name is "Keep" and the value "a b  ".
ParsedLine parse_line(std::string_view line) {
    ParsedLine parsed;
    // A file whose line ends were converted twice ends its lines with more
    // than one CR. None belongs to the value: Save could not write it back.
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_front(line);
    if (line.empty() || line.front() == '#') return parsed;
    parsed.is_setting = true;
    // Only the first '=' divides the line: "A=b=c" gives the name "A" and the value "b=c".
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return parsed;
    parsed.name = trim_back(line.substr(0, equals));
    parsed.value = trim_front(line.substr(equals + 1));
    return parsed;
}

}  // namespace

std::string settings_file_path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    // A relative XDG_CONFIG_HOME is passed over in favour of HOME, as it would make the path
    // depend on the current directory.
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
        const ParsedLine line = parse_line(content.substr(0, end));
        content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
        if (!line.is_setting) continue;
        // Numbers start at 1 and count blank and comment lines too, so they match what an editor
        // shows.
        file.names.push_back({std::string(line.name), number});
        if (!line.name.empty()) file.values[lower(line.name)] = std::string(line.value);
    }
    return file;
}

SettingStatus lookup_setting(const SettingsMap& settings, const std::string& name, std::size_t capacity,
                             std::string& value) {
    const auto found = settings.find(lower(name));
    if (found == settings.end()) return SettingStatus::missing;
    if (found->second.find('\0') != std::string::npos) return SettingStatus::holds_nul;
    // The extra 1 is the terminator: a setting_length of 5 needs a capacity of at least 6. `value`
    // is left untouched unless the result is ok.
    if (setting_length(found->second) + 1 > capacity) return SettingStatus::too_large;
    value = found->second;
    return SettingStatus::ok;
}

// With Keep set to 5, "keep=3\r\n#x\nKEEP=4\n" becomes "Keep=5\r\n#x\n": the first match is
// replaced in the caller's spelling, the comment is copied and the second match dropped.
std::string rewrite_settings(std::string_view content, const SettingValues& values) {
    std::string result;
    std::vector<bool> written(values.size(), false);
    bool first = true;
    while (!content.empty()) {
        const auto end = content.find('\n');
        const std::string_view whole = end == std::string_view::npos ? content : content.substr(0, end + 1);
        content.remove_prefix(whole.size());
        // The mark belongs to the file, not to the line's name.
        std::string_view line = whole;
        if (first && line.starts_with(kByteOrderMark)) {
            result += kByteOrderMark;
            line.remove_prefix(kByteOrderMark.size());
        }
        first = false;
        const ParsedLine parsed = parse_line(line.substr(0, line.find('\n')));
        // values.size() stands for "no owner"; such a line is copied as it is.
        std::size_t owned = values.size();
        for (std::size_t i = 0; i < values.size() && !parsed.name.empty(); ++i) {
            if (equal_ignoring_case(parsed.name, values[i].first)) owned = i;
        }
        if (owned == values.size()) {
            result += line;
            continue;
        }
        if (written[owned]) continue;
        written[owned] = true;
        std::string_view ending = "\n";
        if (line.ends_with("\r\n")) ending = "\r\n";
        result += values[owned].first + "=" + values[owned].second;
        result += ending;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (written[i]) continue;
        // Without this, a last line that lacks its line feed would run into the added one:
        // "Other=1Keep=5".
        if (!result.empty() && result.back() != '\n') result += '\n';
        result += values[i].first + "=" + values[i].second + "\n";
    }
    return result;
}

std::function<bool(const std::string& path)> settings_replace_fails;

bool replace_settings_file(const std::string& temporary, const std::string& path) {
    if (settings_replace_fails && settings_replace_fails(path)) {
        // Callers can read errno here just as after a failed rename.
        errno = EIO;
        return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace tovik::platform
