// The names a restore writes: a stored name made relative to the backed-up
// folder, and refused, with the reason, wherever it could reach outside the
// folder restored into or is a name the system cannot hold.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "app/entry_naming.h"
#include "app/restore.h"

namespace tovik {

namespace {

constexpr const char* kOutside = "the name reaches outside the folder";
constexpr const char* kAbsolute = "the name is an absolute path";
constexpr const char* kNotBelow = "the entry is not below the backed-up folder";
constexpr const char* kEmptyPart = "the name has an empty part";
constexpr const char* kDotPart = "the name has a \".\" part";
constexpr const char* kNul = "the name holds a character no file name can";
constexpr const char* kEndsInDot = "Windows cannot hold a name that ends in a dot or a blank";

bool is_drive_letter_path(std::string_view path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 && path[1] == ':';
}

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9, with any extension, and with the
// blanks Windows drops before it.
bool is_device_name(std::string_view part) {
    std::string base(part.substr(0, part.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    std::transform(base.begin(), base.end(), base.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$") {
        return true;
    }
    // COM¹ and the like: the superscript digits in UTF-8.
    const bool port = base.starts_with("COM") || base.starts_with("LPT");
    if (!port) return false;
    const std::string_view digit = std::string_view(base).substr(3);
    return (digit.size() == 1 && std::isdigit(static_cast<unsigned char>(digit[0])) != 0) || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Why Windows cannot hold this part of a name; null when it can.
std::string windows_refusal(std::string_view part) {
    for (const char c : part) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || std::string_view("<>:\"|?*\\").find(c) != std::string_view::npos) {
            if (c == ':') return "the name holds a ':', which Windows takes for a drive or a stream";
            if (c == '\\') return "the name holds a backslash, which Windows takes for a folder's end";
            if (byte < 0x20) return "the name holds a control character, which Windows refuses";
            return std::string("the name holds a '") + c + "', which Windows refuses";
        }
    }
    if (part.back() == '.' || part.back() == ' ') return kEndsInDot;
    if (is_device_name(part)) return "the name is a device's on Windows";
    return {};
}

}  // namespace

NameRules native_name_rules() { return {platform::kWindowsNames, platform::kNamesIgnoreCase}; }

std::string entry_prefix_of(std::string_view source_folder) {
    // The folder's form tells which system made the archive.
    const bool windows = is_drive_letter_path(source_folder) || source_folder.starts_with("\\\\");
    return stored_folder_prefix(source_folder, windows ? kWindowsPaths : kPosixPaths);
}

MappedName map_entry_name(std::string_view stored_name, std::string_view prefix, const NameRules& rules) {
    if (stored_name.find('\0') != std::string_view::npos) return {{}, kNul};
    if (!stored_name.starts_with(prefix)) return {{}, kNotBelow};
    std::string_view rest = stored_name.substr(prefix.size());
    // A folder's entry ends in '/'.
    if (rest.ends_with('/')) rest.remove_suffix(1);
    if (rest.empty()) return {{}, kNotBelow};
    if (rest.starts_with('/')) return {{}, kAbsolute};
    if (rules.windows && (is_drive_letter_path(rest) || rest.starts_with("\\\\"))) return {{}, kAbsolute};
    for (std::size_t start = 0; start <= rest.size();) {
        const std::size_t end = std::min(rest.find('/', start), rest.size());
        const std::string_view part = rest.substr(start, end - start);
        if (part.empty()) return {{}, kEmptyPart};
        if (part == "..") return {{}, kOutside};
        if (part == ".") return {{}, kDotPart};
        if (rules.windows) {
            // "a\..\..\b" reaches out on Windows: said as such, not as a backslash.
            for (std::size_t p = 0; p <= part.size();) {
                const std::size_t q = std::min(part.find('\\', p), part.size());
                if (part.substr(p, q - p) == "..") return {{}, kOutside};
                p = q + 1;
            }
            if (std::string refusal = windows_refusal(part); !refusal.empty()) return {{}, std::move(refusal)};
        }
        start = end + 1;
    }
    return {std::string(rest), {}};
}

std::string kept_both_name(std::string_view name, const platform::LocalTime& backup_time, int n) {
    // The extension is what follows the last dot, unless the dot begins the
    // name (".profile" has none).
    const std::size_t dot = name.find_last_of('.');
    const bool has_extension = dot != std::string_view::npos && dot > 0;
    const std::string_view stem = has_extension ? name.substr(0, dot) : name;
    const std::string_view extension = has_extension ? name.substr(dot) : std::string_view();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, " (restored %04d-%02d-%02d %02d.%02d", backup_time.date.year,
                  backup_time.date.month, backup_time.date.day, backup_time.hour, backup_time.minute);
    std::string kept = std::string(stem) + stamp;
    if (n > 1) kept += " " + std::to_string(n);
    return kept + ")" + std::string(extension);
}

}  // namespace tovik
