// Arbitrary bytes as the settings file: reading them never fails other than
// by refusing them, and settings that are taken, once the settings window
// has saved them back into the same file, read back as they were taken. The
// file lives in a folder of its own, named to the program by XDG_CONFIG_HOME.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/remembered_folders.h"
#include "app/settings.h"
#include "app/settings_form.h"
#include "platform/platform.h"
#include "platform/posix/settings_file.h"
#include "tests/fuzz/work_folder.h"

namespace {

void write_settings_file(std::string_view content) {
    std::ofstream out(tovik::platform::settings_file_path(), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush()) std::abort();
}

bool same_values(const tovik::BackupSettings& a, const tovik::BackupSettings& b, bool with_folder) {
    return (!with_folder || a.folder == b.folder) && a.password == b.password && a.exclude == b.exclude &&
           a.include == b.include && a.exclude_folders == b.exclude_folders && a.encryption == b.encryption &&
           a.keep == b.keep && a.verify == b.verify;
}

bool same_form(const tovik::SettingsForm& a, const tovik::SettingsForm& b) {
    return a.folder == b.folder && a.password == b.password && a.encryption == b.encryption && a.exclude == b.exclude &&
           a.include == b.include && a.exclude_folders == b.exclude_folders &&
           tovik::parse_keep(a.keep) == tovik::parse_keep(b.keep) &&
           tovik::parse_keep_months(a.keep_months) == tovik::parse_keep_months(b.keep_months) && a.verify == b.verify;
}

// Whether Save would write the form: every field passes its check, except
// that the folder need not exist on this machine.
bool savable(tovik::platform::Platform& os, const tovik::SettingsForm& form) {
    for (const tovik::FieldProblem& problem : tovik::check_settings_form(os, form)) {
        if (problem.field != tovik::FormField::folder) return false;
    }
    return true;
}

// The main window's list of folders, read from any file and saved back into
// it, reads back as the same entries: the same folders, and the entries that
// cannot be read with the same reasons. A run ignores it whatever it holds.
void check_remembered_folders(tovik::platform::Platform& os, std::string_view content) {
    using namespace tovik;
    const RememberedFolders list = read_remembered_folders(os);
    if (!list.unreadable.empty()) return;
    const std::string value = encode_folder_list(list.folders);
    // Save refuses a value that has grown too long.
    if (platform::setting_length(value) > kSettingFolders.longest) return;
    const std::string saved = platform::rewrite_settings(content, {{std::string(kSettingFolders.name), value}});
    write_settings_file(saved);
    const RememberedFolders again = read_remembered_folders(os);
    if (!again.unreadable.empty() || again.folders.size() != list.folders.size()) std::abort();
    for (std::size_t i = 0; i < list.folders.size(); ++i) {
        if (again.folders[i].path != list.folders[i].path || again.folders[i].problem != list.folders[i].problem) {
            std::abort();
        }
    }
    if (encode_folder_list(again.folders) != value) std::abort();
    write_settings_file(content);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The settings file lives in the work folder, as the user's config.
    tovik::fuzz::make_work_folder("tovik-settings-fuzz");
    std::filesystem::create_directories(tovik::fuzz::work_folder / "tovik-backup");
    setenv("XDG_CONFIG_HOME", tovik::fuzz::work_folder.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovik;
    platform::Platform& os = platform::current();
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    write_settings_file(content);
    check_remembered_folders(os, content);

    const LoadedSettings loaded = load_settings(os);
    const SettingsForm form = stored_settings_form(os);
    if (loaded.state == SettingsState::refused || !savable(os, form)) return 0;

    // Save writes its values into the file as it stands.
    const platform::SettingValues values = settings_form_values(form);
    const std::string saved = platform::rewrite_settings(content, values);
    const platform::SettingsFile before = platform::parse_settings(content);
    const platform::SettingsFile after = platform::parse_settings(saved);
    // Each saved value reads back as written; every other value stays.
    const auto saved_value = [&values](std::string_view key) -> const std::string* {
        for (const auto& [name, value] : values) {
            if (platform::equal_ignoring_case(name, key)) return &value;
        }
        return nullptr;
    };
    for (const auto& written : values) {
        if (!std::any_of(after.values.begin(), after.values.end(), [&written](const auto& read) {
                return platform::equal_ignoring_case(read.first, written.first) && read.second == written.second;
            })) {
            std::abort();
        }
    }
    for (const auto& [key, value] : after.values) {
        if (saved_value(key) != nullptr) continue;
        const auto found = before.values.find(key);
        if (found == before.values.end() || found->second != value) std::abort();
    }
    for (const auto& [key, value] : before.values) {
        if (saved_value(key) == nullptr && !after.values.contains(key)) std::abort();
    }

    write_settings_file(saved);
    const LoadedSettings reloaded = load_settings(os);
    // A folder not yet chosen may be saved as empty rather than "default".
    if (reloaded.state != loaded.state ||
        !same_values(reloaded.values, loaded.values, loaded.state == SettingsState::ready)) {
        std::abort();
    }
    if (!same_form(stored_settings_form(os), form)) std::abort();
    return 0;
}
