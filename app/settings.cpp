#include "app/settings.h"

#include <algorithm>
#include <array>
#include <string>

#include "app/printable.h"
#include "app/shell_quote.h"

namespace tovik {

namespace {

using platform::SettingStatus;

constexpr std::array kKnownSettings{kSettingFolder,     kSettingPassword, kSettingEncryption,
                                    kSettingExclude,    kSettingInclude,  kSettingExcludeFolders,
                                    kSettingDotFolders, kSettingKeep,     kSettingVerify};


std::string known_names() {
    std::string list;
    for (std::size_t i = 0; i < kKnownSettings.size(); ++i) {
        if (i > 0) list += i + 1 == kKnownSettings.size() ? " and " : ", ";
        list += kKnownSettings[i].name;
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
    return "Unknown Keep! Set Keep to how many archives to keep, from 1 to " + std::to_string(kMaxKeep) +
           ", or to 0 to keep them all.";
}

std::string unknown_dot_folders_message() {
    return "Unknown DotFolders! Set DotFolders to 1 to back up folders whose names begin with a full stop, or to 0 "
           "to pass them over.";
}

LoadedSettings refused(std::string message) {
    LoadedSettings loaded;
    loaded.state = SettingsState::refused;
    loaded.message = std::move(message);
    return loaded;
}

}  // namespace

std::span<const SettingName> known_settings() { return kKnownSettings; }

bool is_known_setting(std::string_view name) {
    for (const SettingName& known : kKnownSettings) {
        if (platform::equal_ignoring_case(name, known.name)) return true;
    }
    return false;
}

std::vector<RepeatedSetting> repeated_settings(const std::vector<platform::StoredSetting>& stored) {
    std::vector<RepeatedSetting> repeated;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        for (const SettingName& known : kKnownSettings) {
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

std::optional<unsigned> parse_keep(std::string_view value) {
    if (value.empty()) return 0u;
    if (value.size() > kSettingKeep.longest ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const auto keep = static_cast<unsigned>(std::stoul(std::string(value)));
    return keep <= kMaxKeep ? std::optional(keep) : std::nullopt;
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
    // Without a store, every setting is empty, and so is Folder.
    if (os.open_settings()) {
        const std::vector<platform::StoredSetting> names = os.stored_settings();
        for (const platform::StoredSetting& stored : names) {
            if (!is_known_setting(stored.name)) return refused(unknown_name_message(stored));
        }
        if (const auto repeated = repeated_settings(names); !repeated.empty()) {
            return refused(repeated_setting_message(repeated.front()));
        }
        // Reads one value; the message that refuses it, if any.
        const auto read = [&os](const SettingName& setting, std::string& value) {
            const SettingStatus status = os.read_setting(std::string(setting.name), setting.longest + 1, value);
            if (status != SettingStatus::ok) value.clear();
            return status;
        };
        switch (read(kSettingFolder, settings.folder)) {
            case SettingStatus::holds_nul: return refused(nul_message(kSettingFolder));
            // A Folder that does not fit is not taken as no Folder.
            case SettingStatus::too_large: return refused(kMessagePathTooLong);
            default: break;
        }
        // Paths are joined to Folder with a separator of their own: one
        // that Folder ends in would double it in every path shown. A root
        // keeps its own, which makes it one.
        while (settings.folder.size() > 1 &&
               platform::kSeparators.find(settings.folder.back()) != std::string_view::npos &&
               platform::is_absolute_path(std::string_view(settings.folder).substr(0, settings.folder.size() - 1))) {
            settings.folder.pop_back();
        }
        // A relative folder would put the archives wherever the program
        // happens to be started, and a leading '-' would read as an option
        // to the tools that open it.
        if (is_folder_chosen(settings.folder) && !platform::is_absolute_path(settings.folder)) {
            return refused("The backup folder must be a full path! Folder is set to " + printable(settings.folder) +
                           ".");
        }
        switch (read(kSettingPassword, settings.password)) {
            case SettingStatus::holds_nul: return refused(nul_message(kSettingPassword));
            // One that does not fit must not become an unencrypted backup.
            case SettingStatus::too_large: return refused(password_too_long_message());
            default: break;
        }
        for (const auto& [setting, value] : {std::pair{&kSettingExclude, &settings.exclude},
                                             std::pair{&kSettingInclude, &settings.include}}) {
            // A list too long counts as empty, as it always has.
            if (read(*setting, *value) == SettingStatus::holds_nul) return refused(nul_message(*setting));
        }
        switch (read(kSettingExcludeFolders, settings.exclude_folders)) {
            case SettingStatus::holds_nul: return refused(nul_message(kSettingExcludeFolders));
            // New, so nothing counts on it being read as empty: what the user
            // left out by name must stay out.
            case SettingStatus::too_large:
                return refused("The ExcludeFolders setting is too long!" + at_most(kSettingExcludeFolders.longest));
            default: break;
        }
        // A value that must take one of its known forms; the message that
        // refuses it, when it holds a NUL, is too long to read, or is none
        // of them.
        const auto read_parsed = [&read](const SettingName& setting, const auto& parse, std::string unknown,
                                         auto& into) -> std::optional<std::string> {
            std::string value;
            const SettingStatus status = read(setting, value);
            if (status == SettingStatus::holds_nul) return nul_message(setting);
            const auto parsed = parse(value);
            if (status == SettingStatus::too_large || !parsed) return unknown;
            into = *parsed;
            return std::nullopt;
        };
        if (auto message = read_parsed(kSettingDotFolders, parse_dot_folders, unknown_dot_folders_message(),
                                       settings.dot_folders)) {
            return refused(std::move(*message));
        }
        if (auto message = read_parsed(kSettingEncryption, parse_encryption, unknown_encryption_message(),
                                       settings.encryption)) {
            return refused(std::move(*message));
        }
        if (settings.encryption == Encryption::aes256 && settings.password.size() > kAesPasswordLimit) {
            return refused(aes_password_too_long_message());
        }
        if (auto message = read_parsed(kSettingKeep, parse_keep, unknown_keep_message(), settings.keep)) {
            return refused(std::move(*message));
        }
        std::string verify;
        if (read(kSettingVerify, verify) == SettingStatus::holds_nul) return refused(nul_message(kSettingVerify));
        settings.verify = verify != "0";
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
