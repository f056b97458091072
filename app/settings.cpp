#include "app/settings.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "app/printable.h"
#include "app/shell_quote.h"

namespace tovik {

namespace {

using platform::SettingStatus;

std::string nul_message(const SettingName& setting) {
    return "The " + std::string(setting.name) + " setting holds a NUL character!";
}

// The limits' numbers come from the limits themselves, so that a message
// never names a capacity the check does not use.
std::string at_most(std::size_t longest) { return " Use at most " + std::to_string(longest) + " characters."; }

std::string password_too_long_message() { return "The password is too long!" + at_most(kSettingPassword.longest); }

std::string aes_password_too_long_message() {
    return "The password is too long for AES-256!" + at_most(kAesPasswordLimit);
}

std::string unknown_encryption_message() {
    return "Unknown encryption! Set Encryption to " + std::string(encryption_name(Encryption::zip_crypto)) + " or " +
           std::string(encryption_name(Encryption::aes256)) + ".";
}

std::string unknown_keep_message() {
    return "Unknown Keep! Set Keep to how many archives to keep, from 1 to " + std::to_string(kMaxKeep) + ", to " +
           std::string(kKeepByAge) + " to thin them out by age, or to 0 to keep them all.";
}

std::string unknown_keep_months_message() {
    return "Unknown KeepMonths! Set KeepMonths to how many months keep their newest archive, from 1 to " +
           std::to_string(kMaxKeepMonths) + ", or to 0 to keep one of every month.";
}

std::string unknown_dot_folders_message() {
    return "Unknown DotFolders! Set DotFolders to 1 to back up folders whose names begin with a full stop, or to 0 "
           "to pass them over.";
}

std::string settings_unreadable_message(const std::string& location, const std::string& cause) {
    return "Cannot read the settings in " + printable(location) + ": " + cause;
}

LoadedSettings refused(std::string message) {
    LoadedSettings loaded;
    loaded.state = SettingsState::refused;
    loaded.message = std::move(message);
    return loaded;
}

// What refuses a value as written; nothing when it is taken.
using Refusal = std::optional<std::string>;

// How one setting's value is taken into the settings: the read's status and
// the value (empty unless it was read) go in; the message that refuses the
// value, if any, comes out. The settings read before it are there already.
using TakeValue = Refusal (*)(const SettingName& setting, SettingStatus status, std::string value,
                              BackupSettings& settings);

Refusal take_folder(const SettingName& setting, SettingStatus status, std::string value, BackupSettings& settings) {
    if (status == SettingStatus::holds_nul) return nul_message(setting);
    // A Folder that does not fit is not taken as no Folder.
    if (status == SettingStatus::too_large) return "The Folder setting is too long!" + at_most(setting.longest);
    // Paths are joined to Folder with a separator of their own: one that
    // Folder ends in would double it in every path shown. A root keeps its
    // own, which makes it one.
    while (value.size() > 1 && platform::kSeparators.find(value.back()) != std::string_view::npos &&
           platform::is_absolute_path(std::string_view(value).substr(0, value.size() - 1))) {
        value.pop_back();
    }
    // A relative folder would put the archives wherever the program happens
    // to be started, and a leading '-' would read as an option to the tools
    // that open it.
    if (is_folder_chosen(value) && !platform::is_absolute_path(value)) {
        return "The backup folder must be a full path! Folder is set to " + printable(value) + ".";
    }
    settings.folder = std::move(value);
    return std::nullopt;
}

Refusal take_password(const SettingName& setting, SettingStatus status, std::string value, BackupSettings& settings) {
    if (status == SettingStatus::holds_nul) return nul_message(setting);
    // One that does not fit must not become an unencrypted backup.
    if (status == SettingStatus::too_large) return password_too_long_message();
    settings.password = std::move(value);
    return std::nullopt;
}

// A list of extensions: one too long counts as empty, as it always has.
template <std::string BackupSettings::*field>
Refusal take_list(const SettingName& setting, SettingStatus status, std::string value, BackupSettings& settings) {
    if (status == SettingStatus::holds_nul) return nul_message(setting);
    settings.*field = std::move(value);
    return std::nullopt;
}

// New, so nothing counts on it being read as empty: what the user left out
// by name must stay out.
Refusal take_exclude_folders(const SettingName& setting, SettingStatus status, std::string value,
                             BackupSettings& settings) {
    if (status == SettingStatus::holds_nul) return nul_message(setting);
    if (status == SettingStatus::too_large) return "The ExcludeFolders setting is too long!" + at_most(setting.longest);
    settings.exclude_folders = std::move(value);
    return std::nullopt;
}

// A value that must take one of its known forms: refused when it holds a
// NUL, is too long to read, or is none of them.
template <auto parse, auto field, std::string (*unknown)()>
Refusal take_parsed(const SettingName& setting, SettingStatus status, std::string value, BackupSettings& settings) {
    if (status == SettingStatus::holds_nul) return nul_message(setting);
    const auto parsed = parse(value);
    if (status == SettingStatus::too_large || !parsed) return unknown();
    settings.*field = *parsed;
    return std::nullopt;
}

Refusal take_encryption(const SettingName& setting, SettingStatus status, std::string value, BackupSettings& settings) {
    if (auto refusal = take_parsed<parse_encryption, &BackupSettings::encryption, unknown_encryption_message>(
            setting, status, std::move(value), settings)) {
        return refusal;
    }
    if (settings.encryption == Encryption::aes256 && settings.password.size() > kAesPasswordLimit) {
        return aes_password_too_long_message();
    }
    return std::nullopt;
}

// Read after Keep, whose age rule it completes; with any other Keep it is
// checked all the same, so that a typo shows before the rule is chosen.
Refusal take_keep_months(const SettingName& setting, SettingStatus status, std::string value,
                         BackupSettings& settings) {
    if (status == SettingStatus::holds_nul) return nul_message(setting);
    const auto months = parse_keep_months(value);
    if (status == SettingStatus::too_large || !months) return unknown_keep_months_message();
    if (settings.keep.kind == KeepRule::Kind::by_age) settings.keep.months = *months;
    return std::nullopt;
}

// On unless it is exactly 0: a typing error never turns the check off.
Refusal take_verify(const SettingName& setting, SettingStatus status, std::string value, BackupSettings& settings) {
    if (status == SettingStatus::holds_nul) return nul_message(setting);
    settings.verify = value != "0";
    return std::nullopt;
}

// One row per setting: its name and limit, and how its value is taken.
struct SettingRow {
    SettingName setting;
    TakeValue take;
};

// Every setting the program reads, in the order the README lists them and
// they are read in; a value may depend on those above it (Encryption on
// Password).
constexpr SettingRow kSettings[] = {
    {kSettingFolder, take_folder},
    {kSettingPassword, take_password},
    {kSettingEncryption, take_encryption},
    {kSettingExclude, take_list<&BackupSettings::exclude>},
    {kSettingInclude, take_list<&BackupSettings::include>},
    {kSettingExcludeFolders, take_exclude_folders},
    {kSettingDotFolders, take_parsed<parse_dot_folders, &BackupSettings::dot_folders, unknown_dot_folders_message>},
    {kSettingKeep, take_parsed<parse_keep, &BackupSettings::keep, unknown_keep_message>},
    {kSettingKeepMonths, take_keep_months},
    {kSettingVerify, take_verify},
};

std::string known_names() {
    std::string list;
    for (std::size_t i = 0; i < std::size(kSettings); ++i) {
        if (i > 0) list += i + 1 == std::size(kSettings) ? " and " : ", ";
        list += kSettings[i].setting.name;
    }
    return list;
}

std::string unknown_name_message(const platform::StoredSetting& stored) {
    if (stored.name.empty()) {
        return "Line " + std::to_string(stored.line) +
               " of the settings file is not a setting! Write Name=value, or # before a comment.";
    }
    return "Unknown setting " + printable(stored.name) + "! The settings are " + known_names() + ".";
}

// Every name in the store must be known, and given once; the message that
// refuses the store, if any.
Refusal check_names(const std::vector<platform::StoredSetting>& names) {
    for (const platform::StoredSetting& stored : names) {
        if (!is_known_setting(stored.name)) return unknown_name_message(stored);
    }
    if (const auto repeated = repeated_settings(names); !repeated.empty()) {
        return repeated_setting_message(repeated.front());
    }
    return std::nullopt;
}

// Reads every setting of the opened store into `settings`, row by row; the
// first message that refuses one, if any.
Refusal read_settings(platform::Platform& os, BackupSettings& settings) {
    if (auto refusal = check_names(os.stored_settings())) return refusal;
    for (const SettingRow& row : kSettings) {
        std::string value;
        const SettingStatus status = os.read_setting(std::string(row.setting.name), row.setting.longest + 1, value);
        if (status != SettingStatus::ok) value.clear();
        if (auto refusal = row.take(row.setting, status, std::move(value), settings)) return refusal;
    }
    return std::nullopt;
}

}  // namespace

bool is_known_setting(std::string_view name) {
    for (const SettingRow& row : kSettings) {
        if (platform::equal_ignoring_case(name, row.setting.name)) return true;
    }
    // Known, so that a store that holds it is no typing error, but no row:
    // a run neither reads it nor refuses it, twice given or damaged, and the
    // message that lists the settings lists those a person types.
    for (const SettingName& window_setting :
         {kSettingFolders, kSettingLocatedFrom, kSettingSchedule, kSettingReminderDays}) {
        if (platform::equal_ignoring_case(name, window_setting.name)) return true;
    }
    return false;
}

std::vector<RepeatedSetting> repeated_settings(const std::vector<platform::StoredSetting>& stored) {
    std::vector<RepeatedSetting> repeated;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        for (const SettingRow& row : kSettings) {
            const SettingName& known = row.setting;
            if (!platform::equal_ignoring_case(stored[i].name, known.name)) continue;
            const bool listed = std::any_of(repeated.begin(), repeated.end(),
                                            [&known](const RepeatedSetting& r) { return r.name == known.name; });
            for (std::size_t j = 0; j < i && !listed; ++j) {
                if (platform::equal_ignoring_case(stored[j].name, known.name)) {
                    repeated.push_back({known.name, stored[j].line, stored[i].line});
                    break;
                }
            }
        }
    }
    return repeated;
}

std::string repeated_setting_message(const RepeatedSetting& repeated) {
    return "The " + std::string(repeated.name) + " setting is given twice, on lines " +
           std::to_string(repeated.first_line) + " and " + std::to_string(repeated.second_line) +
           " of the settings file! Keep one of them.";
}

bool is_folder_chosen(std::string_view folder) { return !folder.empty() && folder != "default"; }

namespace {

// Empty, or digits up to `most`.
std::optional<unsigned> parse_count(std::string_view value, std::size_t longest, unsigned most) {
    if (value.empty()) return 0u;
    if (value.size() > longest ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const auto count = static_cast<unsigned>(std::stoul(std::string(value)));
    return count <= most ? std::optional(count) : std::nullopt;
}

}  // namespace

std::optional<KeepRule> parse_keep(std::string_view value) {
    if (platform::equal_ignoring_case(value, kKeepByAge)) return KeepRule{KeepRule::Kind::by_age, 0, std::nullopt};
    const auto count = parse_count(value, kSettingKeep.longest, kMaxKeep);
    if (!count) return std::nullopt;
    return keep_newest(*count);
}

std::optional<std::optional<unsigned>> parse_keep_months(std::string_view value) {
    const auto months = parse_count(value, kSettingKeepMonths.longest, kMaxKeepMonths);
    if (!months) return std::nullopt;
    return *months == 0 ? std::optional<unsigned>() : std::optional<unsigned>(*months);
}

std::optional<bool> parse_dot_folders(std::string_view value) {
    if (value.empty() || value == "0") return false;
    if (value == "1") return true;
    return std::nullopt;
}

std::optional<Encryption> parse_encryption(std::string_view value) {
    for (const Encryption encryption : {Encryption::zip_crypto, Encryption::aes256}) {
        if (platform::equal_ignoring_case(value, encryption_name(encryption))) return encryption;
    }
    return value.empty() ? std::optional(Encryption::zip_crypto) : std::nullopt;
}

std::string_view encryption_name(Encryption encryption) {
    return encryption == Encryption::aes256 ? "AES-256" : "ZipCrypto";
}

LoadedSettings load_settings(platform::Platform& os) {
    LoadedSettings loaded;
    BackupSettings& settings = loaded.values;
    // Without a store, every setting is empty, and so is Folder. One that is
    // there but cannot be read is no store to go without: what it holds
    // (a password, say) would silently be missing from the backup.
    const platform::Answer<platform::StoreState> store = os.open_settings();
    switch (store.value) {
        case platform::StoreState::opened:
            if (auto refusal = read_settings(os, settings)) return refused(std::move(*refusal));
            break;
        case platform::StoreState::unreadable:
            return refused(settings_unreadable_message(os.settings_location(), store.reason()));
        case platform::StoreState::missing: break;
    }
    if (!settings.password.empty() && os.settings_readable_by_others()) {
        const std::string location = os.settings_location();
        loaded.warning = "The settings file " + printable(location) +
                         " holds a password that other users can read! Make it yours alone with: chmod 600 " +
                         shell_quoted(location);
    }
    // No Folder would put the backup at the root of the file system.
    if (!is_folder_chosen(settings.folder)) {
        loaded.state = SettingsState::no_folder;
        loaded.message = kMessageSetFolder;
    }
    return loaded;
}

}  // namespace tovik
