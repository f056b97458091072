// What the settings window shows and saves, and the checks Save makes before
// anything is written: the limits and rules the run applies, so that what
// the window saves is what the next run takes.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "zip/archive.h"

namespace tovik {

struct SettingsForm {
    std::string folder;
    std::string password;
    std::string confirm;  // the password typed again
    Encryption encryption = Encryption::zip_crypto;
    std::string exclude;
    std::string include;
    std::string exclude_folders;
    std::string keep;  // as typed: empty keeps every archive
    bool verify = true;
};

enum class FormField { folder, password, confirm, exclude, include, exclude_folders, keep };

struct FieldProblem {
    FormField field;
    std::string text;  // shown beside the field
    bool operator==(const FieldProblem&) const = default;
};

// The stored values as they are, for the window to start from. Values the
// run would refuse are shown too (a NUL cuts nothing: such a value starts
// empty), so that the user can mend them; Save then checks them.
SettingsForm read_settings_form(platform::Platform& os);

// Every field that cannot be saved as it is, in the order of the fields;
// empty when all can. Lengths count characters as the run counts them.
std::vector<FieldProblem> check_settings_form(platform::Platform& os, const SettingsForm& form);

// The names and values that Save writes.
platform::SettingValues settings_form_values(const SettingsForm& form);

// What the window says when the values could not be written.
std::string settings_not_saved_message(platform::Platform& os);

// The title of the folder chooser that Browse opens.
inline constexpr const char* kFolderChooserTitle = "Choose the backup folder";

}  // namespace tovik
