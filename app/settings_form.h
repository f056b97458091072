// What the settings window shows and saves, and the checks Save makes before
// anything is written: the limits and rules the run applies, so that what
// the window saves is what the next run takes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "zip/protection.h"

namespace tovik {

// A stored value that the form cannot show as it is, and why.
struct UnshownValue {
    std::string name;  // the setting's name, as Save writes it
    std::string reason;
    bool operator==(const UnshownValue&) const = default;
};

struct SettingsForm {
    std::string folder;
    std::string password;
    std::string confirm;  // the password typed again
    // Empty when the stored value is none of the choices: neither is shown
    // as chosen, since either could be weaker than what was meant.
    std::optional<Encryption> encryption = Encryption::zip_crypto;
    std::string exclude;
    std::string include;
    std::string exclude_folders;
    std::string keep;  // as stored or chosen: empty keeps every archive, "age" thins them by age
    bool verify = true;
    // Folders whose names begin with a full stop are backed up too.
    bool dot_folders = false;
    // Stored values the fields start without (a NUL inside, too long to
    // read, an Encryption or a DotFolders that is no choice). Save leaves each as it is
    // stored while its field is left empty: a form that wrote what it
    // shows would turn a value the run refuses into a weaker one that it
    // takes, without the user ever choosing it.
    std::vector<UnshownValue> unshown = {};
    // KeepMonths, as typed: empty keeps one archive of every month for ever.
    std::string keep_months = {};
};

enum class FormField { folder, password, confirm, exclude, include, exclude_folders, keep, keep_months };

// Keep as the window offers it: every backup, the newest N (typed in a
// field of its own), or by age (with KeepMonths).
enum class KeepChoice { all, newest, by_age };
// The choice that shows `keep`: a count, even one the run refuses (shown so
// that it can be mended), is the newest N.
KeepChoice keep_choice(const std::string& keep);
// What the form's Keep is for the window's choice and the count typed for
// the newest N. The newest with no count keeps them all, as an empty Keep
// always did.
std::string keep_of_choice(KeepChoice choice, const std::string& count);

struct FieldProblem {
    FormField field;
    std::string text;  // shown beside the field
    bool operator==(const FieldProblem&) const = default;
};

// The stored values as they are, for the window to start from. Values the
// run would refuse are shown too, so that the user can mend them; Save then
// checks them. Those that cannot be shown are listed in `unshown`.
SettingsForm stored_settings_form(platform::Platform& os);

// What the window says at its top about the values it could not show; empty
// when it showed them all.
std::string unshown_notice(const SettingsForm& form);

// The backup folder as typed, with a leading "~" (alone, or before a
// separator) standing for the home folder where the system has one: what
// the window checks, saves and then shows.
std::string expanded_folder(platform::Platform& os, const std::string& folder);

// Every field that cannot be saved as it is, in the order of the fields;
// empty when all can. Lengths count characters as the run counts them.
std::vector<FieldProblem> check_settings_form(platform::Platform& os, const SettingsForm& form);

// The problems still shown once a field has changed (`changed`): its own
// goes with its first change, Save checking it again, and another's goes
// once the form no longer has it (the password typed again as it was
// confirmed, say). None is added before Save.
std::vector<FieldProblem> problems_after_change(platform::Platform& os, const SettingsForm& form,
                                                const std::vector<FieldProblem>& shown, FormField changed);

// The names and values that Save writes: every field, but for an unshown
// value whose field is still empty, which stays as it is stored.
platform::SettingValues settings_form_values(const SettingsForm& form);

// What the window says when the values could not be written: where, and
// the system's reason, as write_settings gave it.
std::string settings_not_saved_message(platform::Platform& os, const std::string& cause);

// What Save asks where the backup folder is merely not made yet (the folder
// it would be made in is there), with Create and Choose another: empty
// where there is nothing to offer, and the checks say what is wrong.
std::string missing_folder_question(platform::Platform& os, const std::string& folder);
inline constexpr const char* kCreateFolderAnswer = "Create";
inline constexpr const char* kChooseAnotherAnswer = "Choose another";

// The title of the folder chooser that Browse opens.
inline constexpr const char* kFolderChooserTitle = "Choose the backup folder";

}  // namespace tovik
