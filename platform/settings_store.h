// The per-user settings store: a file beside the user's configuration on
// POSIX, the registry on Windows.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace tovik::platform {

// holds_nul: the value has a NUL inside it, where a reader that stops at
// the first NUL would take less than what was written.
enum class SettingStatus { ok, missing, too_large, holds_nul };

// A value found in the settings store, by the name it was written with.
struct StoredSetting {
    std::string name;  // empty for a line of the settings file that is no Name=value
    int line = 0;      // its line in the settings file; 0 in the registry
};

// Names and values to store, in the order a new store lists them.
using SettingValues = std::vector<std::pair<std::string, std::string>>;

// What opening the settings store found: no store at all is no failure
// (every setting is then empty); one that is there but cannot be read is.
enum class StoreState { opened, missing, unreadable };

class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // The per-user settings store; why it is unreadable, when it is.
    virtual Answer<StoreState> open_settings() = 0;
    // Every value of the opened store, in its order, so that a misspelt name
    // is found rather than passed over.
    virtual std::vector<StoredSetting> stored_settings() = 0;
    virtual SettingStatus read_setting(const std::string& name, std::size_t capacity, std::string& value) = 0;
    // Stores these values, and only these: everything else in the store stays
    // as it was. The settings file is replaced all at once, so a failure
    // leaves it as it was; registry values are written one by one.
    virtual Done write_settings(const SettingValues& values) = 0;
    // Where the settings are, as the user would look for them.
    virtual std::string settings_location() = 0;
    // Whether users other than its owner can read the store.
    virtual bool settings_readable_by_others() = 0;
    // Makes the store readable and writable by its owner alone; a failure
    // where that failed, or where the system keeps the store private itself.
    virtual Done make_settings_private() = 0;
};

}  // namespace tovik::platform
