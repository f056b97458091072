#include "app/settings_form.h"

#include <algorithm>

#include "app/backup_folder.h"
#include "app/printable.h"
#include "app/settings.h"

namespace tovik {

namespace {

// Enough for any value a user could have typed, so that one that is too
// long is shown (and refused by Save) rather than lost.
constexpr std::size_t kFormCapacity = 65536;

bool holds_control_character(std::string_view value) {
    return std::any_of(value.begin(), value.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The rules every stored value follows: the limit of its setting, no line
// breaks (the settings file is made of lines), no blank at the start (the
// file drops those).
std::optional<std::string> value_problem(const SettingName& setting, std::string_view value) {
    const std::size_t length = platform::setting_length(value);
    if (length > setting.longest) {
        return "Too long: " + std::to_string(length) + " characters, at most " + std::to_string(setting.longest) + ".";
    }
    if (holds_control_character(value))
        return std::string("Line breaks and other control characters cannot be stored.");
    if (value.starts_with(' ') || value.starts_with('\t')) return std::string("Cannot begin with a blank.");
    return std::nullopt;
}

std::optional<std::string> folder_problem(platform::Platform& os, const std::string& folder) {
    if (!is_folder_chosen(folder)) return std::string("Choose the folder your backups go to.");
    if (auto problem = value_problem(kSettingFolder, folder)) return problem;
    if (!platform::is_absolute_path(folder)) return std::string("Give the folder's full path.");
    switch (os.path_kind(folder)) {
        case platform::PathKind::missing: return std::string("This folder does not exist.");
        case platform::PathKind::file: return std::string("This is a file, not a folder.");
        case platform::PathKind::folder: break;
    }
    return std::nullopt;
}

std::optional<std::string> keep_problem(const std::string& keep) {
    if (parse_keep(keep)) return std::nullopt;
    if (!std::all_of(keep.begin(), keep.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::string("Digits only: how many archives to keep.");
    }
    return "At most " + std::to_string(kMaxKeep) + ".";
}

// Written as a number without leading zeros; empty stays empty, and what
// the run would refuse is kept as typed rather than turned into a count.
std::string keep_value(const std::string& keep) {
    const std::optional<KeepRule> rule = parse_keep(keep);
    if (keep.empty() || !rule) return keep;
    return rule->kind == KeepRule::Kind::by_age ? std::string(kKeepByAge) : std::to_string(rule->newest);
}

std::optional<std::string> keep_months_problem(const std::string& months) {
    if (parse_keep_months(months)) return std::nullopt;
    if (!std::all_of(months.begin(), months.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::string("Digits only: for how many months.");
    }
    return "At most " + std::to_string(kMaxKeepMonths) + ".";
}

std::string keep_months_value(const std::string& months) {
    const auto parsed = parse_keep_months(months);
    return months.empty() || !parsed ? months : parsed->has_value() ? std::to_string(**parsed) : "0";
}

}  // namespace

KeepChoice keep_choice(const std::string& keep) {
    const std::optional<KeepRule> rule = parse_keep(keep);
    if (!rule) return KeepChoice::newest;
    switch (rule->kind) {
        case KeepRule::Kind::all: return KeepChoice::all;
        case KeepRule::Kind::newest: return KeepChoice::newest;
        case KeepRule::Kind::by_age: return KeepChoice::by_age;
    }
    return KeepChoice::newest;
}

std::string keep_of_choice(KeepChoice choice, const std::string& count) {
    switch (choice) {
        case KeepChoice::all: return "";
        case KeepChoice::newest: return count;
        case KeepChoice::by_age: return std::string(kKeepByAge);
    }
    return count;
}

SettingsForm stored_settings_form(platform::Platform& os) {
    SettingsForm form;
    if (os.open_settings() != platform::StoreState::opened) return form;
    const std::vector<RepeatedSetting> repeated = repeated_settings(os.stored_settings());
    const auto read = [&os, &form, &repeated](const SettingName& setting) {
        for (const RepeatedSetting& twice : repeated) {
            if (twice.name != setting.name) continue;
            // Either line shown would hide the other.
            form.unshown.push_back(
                {std::string(setting.name), "it is given twice, on lines " + std::to_string(twice.first_line) +
                                                " and " + std::to_string(twice.second_line) + " of the settings file"});
            return std::string();
        }
        std::string value;
        const platform::SettingStatus status = os.read_setting(std::string(setting.name), kFormCapacity, value);
        if (status == platform::SettingStatus::ok) return value;
        if (status == platform::SettingStatus::holds_nul) {
            form.unshown.push_back({std::string(setting.name), "it holds a NUL character"});
        } else if (status == platform::SettingStatus::too_large) {
            form.unshown.push_back({std::string(setting.name), "it is too long to be shown"});
        }
        return std::string();
    };
    form.folder = read(kSettingFolder);
    if (!is_folder_chosen(form.folder)) form.folder.clear();
    form.password = read(kSettingPassword);
    form.confirm = form.password;
    const std::size_t unshown_before = form.unshown.size();
    const std::string encryption = read(kSettingEncryption);
    form.encryption = parse_encryption(encryption);
    if (form.unshown.size() != unshown_before) {
        form.encryption.reset();
    } else if (!form.encryption) {
        form.unshown.push_back(
            {std::string(kSettingEncryption.name), printable(encryption) + " is not one of the choices"});
    }
    form.exclude = read(kSettingExclude);
    form.include = read(kSettingInclude);
    form.exclude_folders = read(kSettingExcludeFolders);
    const std::size_t unshown_before_dot_folders = form.unshown.size();
    const std::string dot_folders = read(kSettingDotFolders);
    const std::optional<bool> entered = parse_dot_folders(dot_folders);
    form.dot_folders = entered.value_or(false);
    if (!entered && form.unshown.size() == unshown_before_dot_folders) {
        form.unshown.push_back(
            {std::string(kSettingDotFolders.name), printable(dot_folders) + " is not one of the choices"});
    }
    form.keep = read(kSettingKeep);
    form.keep_months = read(kSettingKeepMonths);
    form.verify = read(kSettingVerify) != "0";
    return form;
}

std::string unshown_notice(const SettingsForm& form) {
    std::string notice;
    for (const UnshownValue& value : form.unshown) {
        if (!notice.empty()) notice += '\n';
        notice += "The stored " + value.name + " is not shown: " + value.reason +
                  ". Save keeps it as it is until you give it a new value.";
    }
    return notice;
}

std::string missing_folder_question(platform::Platform& os, const std::string& folder) {
    if (!is_folder_chosen(folder) || value_problem(kSettingFolder, folder) || !platform::is_absolute_path(folder))
        return {};
    if (backup_folder_state(os, folder) != BackupFolderState::not_made) return {};
    return "The backup folder " + printable(folder) + " does not exist.";
}

std::string expanded_folder(platform::Platform& os, const std::string& folder) {
    if (folder.empty() || folder[0] != '~') return folder;
    if (folder.size() > 1 && platform::kSeparators.find(folder[1]) == std::string_view::npos) return folder;
    const std::string home = os.home_folder();
    if (home.empty()) return folder;
    return folder.size() <= 2 ? home : platform::join_path(home, folder.substr(2));
}

std::vector<FieldProblem> check_settings_form(platform::Platform& os, const SettingsForm& form) {
    std::vector<FieldProblem> problems;
    const auto check = [&problems](FormField field, std::optional<std::string> problem) {
        if (problem) problems.push_back({field, std::move(*problem)});
    };
    check(FormField::folder, folder_problem(os, form.folder));
    check(FormField::password, value_problem(kSettingPassword, form.password));
    if (form.confirm != form.password) check(FormField::confirm, std::string("The two passwords differ."));
    check(FormField::exclude, value_problem(kSettingExclude, form.exclude));
    check(FormField::include, value_problem(kSettingInclude, form.include));
    auto folders_problem = value_problem(kSettingExcludeFolders, form.exclude_folders);
    // Names are matched against single folders; a path would never match.
    if (!folders_problem && form.exclude_folders.find_first_of(platform::kSeparators) != std::string::npos) {
        folders_problem = "Folder names only, without a path.";
    }
    check(FormField::exclude_folders, std::move(folders_problem));
    check(FormField::keep, keep_problem(form.keep));
    check(FormField::keep_months, keep_months_problem(form.keep_months));
    return problems;
}

std::vector<FieldProblem> problems_after_change(platform::Platform& os, const SettingsForm& form,
                                                const std::vector<FieldProblem>& shown, FormField changed) {
    const std::vector<FieldProblem> found = check_settings_form(os, form);
    std::vector<FieldProblem> left;
    for (const FieldProblem& problem : shown) {
        if (problem.field != changed && std::find(found.begin(), found.end(), problem) != found.end()) {
            left.push_back(problem);
        }
    }
    return left;
}

std::string settings_not_saved_message(platform::Platform& os, const std::string& cause) {
    const std::string where = "The settings could not be saved in " + os.settings_location();
    return cause.empty() ? where + "!" : where + ": " + cause + ".";
}

platform::SettingValues settings_form_values(const SettingsForm& form) {
    platform::SettingValues values{
        {std::string(kSettingFolder.name), form.folder},
        {std::string(kSettingPassword.name), form.password},
        {std::string(kSettingEncryption.name), form.encryption ? std::string(encryption_name(*form.encryption)) : ""},
        {std::string(kSettingExclude.name), form.exclude},
        {std::string(kSettingInclude.name), form.include},
        {std::string(kSettingExcludeFolders.name), form.exclude_folders},
        // Off is left empty, as a file that never named it reads.
        {std::string(kSettingDotFolders.name), form.dot_folders ? "1" : ""},
        {std::string(kSettingKeep.name), keep_value(form.keep)},
        {std::string(kSettingKeepMonths.name), keep_months_value(form.keep_months)},
        // Only the exact 0 turns the check off; on is left empty.
        {std::string(kSettingVerify.name), form.verify ? "" : "0"}};
    // An unshown value's field starts empty (Verify ticked, Encryption
    // unchosen, DotFolders unticked, which write empty too): still so, it
    // was not changed.
    std::erase_if(values, [&form](const std::pair<std::string, std::string>& value) {
        return value.second.empty() &&
               std::any_of(form.unshown.begin(), form.unshown.end(),
                           [&value](const UnshownValue& unshown) { return unshown.name == value.first; });
    });
    return values;
}

}  // namespace tovik
