#include "app/settings.h"

#include "app/printable.h"

#include <algorithm>
#include <array>
#include <string>

namespace tovik {

namespace {

using platform::SettingStatus;

constexpr std::array kKnownSettings{kSettingFolder, kSettingPassword, kSettingEncryption, kSettingExclude,
                                    kSettingInclude, kSettingExcludeFolders, kSettingKeep, kSettingVerify};

constexpr const char* kMessagePathTooLong = "The path is too long!";
constexpr const char* kMessagePasswordTooLong = "The password is too long! Use at most 127 characters.";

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

std::optional<unsigned> parse_keep(std::string_view value) {
    if (value.empty()) return 0u;
    if (value.size() > kSettingKeep.longest ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const auto keep = static_cast<unsigned>(std::stoul(std::string(value)));
    return keep <= kMaxKeep ? std::optional(keep) : std::nullopt;
}

std::optional<Encryption> parse_encryption(std::string_view value) {
    if (value.empty() || platform::equal_ignoring_case(value, "ZipCrypto")) return Encryption::zip_crypto;
    if (platform::equal_ignoring_case(value, "AES-256")) return Encryption::aes256;
    return std::nullopt;
}

LoadedSettings load_settings(platform::Platform& os) {
    LoadedSettings loaded;
    BackupSettings& settings = loaded.values;
    // Without a store, every setting is empty, and so is Folder.
    if (os.open_settings()) {
        for (const platform::StoredSetting& stored : os.stored_settings()) {
            if (!is_known_setting(stored.name)) return refused(unknown_name_message(stored));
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
        switch (read(kSettingPassword, settings.password)) {
            case SettingStatus::holds_nul: return refused(nul_message(kSettingPassword));
            // One that does not fit must not become an unencrypted backup.
            case SettingStatus::too_large: return refused(kMessagePasswordTooLong);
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
                return refused("The ExcludeFolders setting is too long! Use at most " +
                               std::to_string(kSettingExcludeFolders.longest) + " characters.");
            default: break;
        }
        std::string encryption;
        const SettingStatus status = read(kSettingEncryption, encryption);
        if (status == SettingStatus::holds_nul) return refused(nul_message(kSettingEncryption));
        const std::optional<Encryption> chosen = parse_encryption(encryption);
        if (status == SettingStatus::too_large || !chosen) return refused(kMessageUnknownEncryption);
        settings.encryption = *chosen;
        if (settings.encryption == Encryption::aes256 && settings.password.size() > kAesPasswordLimit) {
            return refused(kMessageAesPasswordTooLong);
        }
        std::string keep;
        const SettingStatus keep_status = read(kSettingKeep, keep);
        if (keep_status == SettingStatus::holds_nul) return refused(nul_message(kSettingKeep));
        const std::optional<unsigned> kept = parse_keep(keep);
        if (keep_status == SettingStatus::too_large || !kept) return refused(kMessageUnknownKeep);
        settings.keep = *kept;
        std::string verify;
        if (read(kSettingVerify, verify) == SettingStatus::holds_nul) return refused(nul_message(kSettingVerify));
        settings.verify = verify != "0";
    }
    if (!settings.password.empty() && os.settings_readable_by_others()) {
        const std::string location = os.settings_location();
        loaded.warning = "The settings file " + location +
                         " holds a password that other users can read! Make it yours alone with: chmod 600 '" +
                         location + "'";
    }
    // No Folder would put the backup at the root of the file system.
    if (settings.folder.empty() || settings.folder == "default") {
        loaded.state = SettingsState::no_folder;
        loaded.message = kMessageSetFolder;
    }
    return loaded;
}

}  // namespace tovik
