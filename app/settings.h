// The settings the program reads, their names and limits, and the checks
// that a run makes of them before it creates anything.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/keep_rule.h"
#include "platform/platform.h"
#include "zip/protection.h"

namespace tovik {

struct BackupSettings {
    std::string folder;
    std::string password;
    std::string exclude;
    std::string include;
    std::string exclude_folders;
    Encryption encryption = Encryption::zip_crypto;
    KeepRule keep;             // which archives of a backup to keep: all unless Keep says otherwise
    bool verify = true;        // read the archive back once it is written
    bool dot_folders = false;  // enter folders whose names begin with a full stop
};

// One value of the settings store: its name, and the most characters it may
// hold (a read's capacity is one more, for the terminator).
struct SettingName {
    std::string_view name;
    std::size_t longest;
};

inline constexpr SettingName kSettingFolder{"Folder", 258};
inline constexpr SettingName kSettingPassword{"Password", 127};
inline constexpr SettingName kSettingEncryption{"Encryption", 15};
inline constexpr SettingName kSettingExclude{"Exclude", 254};
inline constexpr SettingName kSettingInclude{"Include", 254};
inline constexpr SettingName kSettingExcludeFolders{"ExcludeFolders", 1023};
// 1 enters folders whose names begin with a full stop; empty or 0 passes
// them over, as the program always did.
inline constexpr SettingName kSettingDotFolders{"DotFolders", 1};
inline constexpr unsigned kMaxKeep = 9999;
constexpr std::size_t decimal_digits(unsigned n) { return n < 10 ? 1 : 1 + decimal_digits(n / 10); }
// As many digits as the largest count has ("age" is shorter).
inline constexpr SettingName kSettingKeep{"Keep", decimal_digits(kMaxKeep)};
inline constexpr std::string_view kKeepByAge = "age";
// With Keep=age: how many calendar months keep their newest archive; empty
// (or 0, as with Keep) keeps one of every month for ever.
inline constexpr unsigned kMaxKeepMonths = 9999;
inline constexpr SettingName kSettingKeepMonths{"KeepMonths", decimal_digits(kMaxKeepMonths)};
// On unless it is exactly 0: a typing error never turns the check off.
inline constexpr SettingName kSettingVerify{"Verify", 15};

// The folders the main window lists, in one value (app/remembered_folders.h
// says how). A run never reads it: what the window remembers neither changes
// nor stops a backup. As long as the longest path Windows holds.
inline constexpr SettingName kSettingFolders{"Folders", 32767};
// Where the listed folders that Locate… found again were before, so that
// the backups made there are still found as theirs. Apart from Folders, so
// that a program that knows only Folders reads the list exactly as before.
inline constexpr SettingName kSettingLocatedFrom{"LocatedFrom", 32767};

// When scheduled backups run (app/schedule.h says how it is written), and
// after how many days without a complete backup the main window reminds of
// a folder. Like Folders, a run never reads them: they are the main
// window's and the scheduled run's.
inline constexpr SettingName kSettingSchedule{"Schedule", 31};
inline constexpr SettingName kSettingReminderDays{"ReminderDays", 3};

// Whether the program reads a setting of this name. Names compare without
// regard to case, as registry value names do.
bool is_known_setting(std::string_view name);

inline constexpr const char* kMessageSetFolder = "Please set the backup folder!";

// Whether Folder names a folder: empty, or "default" as the setup writes it,
// means that the user has not chosen one yet.
bool is_folder_chosen(std::string_view folder);

// The Encryption setting: empty keeps traditional encryption, which every
// reader opens. Nothing else is guessed: a misspelt choice must not quietly
// give weaker protection than the user asked for.
std::optional<Encryption> parse_encryption(std::string_view value);
// The DotFolders setting: empty or 0 passes those folders over, 1 enters
// them. Nothing else is guessed: "yes" or "true" read as off would leave
// out what the user meant to keep.
std::optional<bool> parse_dot_folders(std::string_view value);
// The value that parse_encryption reads as `encryption`.
std::string_view encryption_name(Encryption encryption);
// The Keep setting: empty or a count of archives up to kMaxKeep, or "age".
// Anything else is refused: a typo must not delete backups the user meant
// to keep. The months of Keep=age are KeepMonths'.
std::optional<KeepRule> parse_keep(std::string_view value);
// KeepMonths: empty or a count of months up to kMaxKeepMonths; none keeps
// every month.
std::optional<std::optional<unsigned>> parse_keep_months(std::string_view value);

// 7-Zip, the reader most users open AES archives with, takes no longer AES
// password (in bytes): with 100 or more it reports a wrong password.
inline constexpr std::size_t kAesPasswordLimit = 99;

// A name given on more than one line of the settings file (the registry
// cannot hold a name twice), with the first two of its lines.
struct RepeatedSetting {
    std::string_view name;  // as the table of settings spells it
    int first_line;
    int second_line;
};

// Each known name that the store gives more than once, in the order of their
// second lines. Which line wins is no choice to make for the user: a second
// line, even an empty one, would silently undo the first.
std::vector<RepeatedSetting> repeated_settings(const std::vector<platform::StoredSetting>& stored);
std::string repeated_setting_message(const RepeatedSetting& repeated);

enum class SettingsState {
    ready,
    no_folder,  // no Folder, an empty one, or "default": the user has not chosen one yet
    refused,    // a value or a name the program cannot take as written
};

struct LoadedSettings {
    BackupSettings values;
    SettingsState state = SettingsState::ready;
    std::string message;  // what the user is told, unless ready
    std::string warning;  // told at the end of the run, when not empty
};

// Reads the store and checks every name and value in it. A typing error is
// refused rather than read as something else: what is misspelt, cut or
// unreadable could otherwise turn into a backup with weaker protection (or
// none) than the user asked for.
LoadedSettings load_settings(platform::Platform& os);

}  // namespace tovik
