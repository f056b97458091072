// The name an entry is stored under, as the archive writer stores it and as
// the archive check expects to find it.
#pragma once

#include <string>
#include <string_view>

namespace tovik {

// The name that the entry `entry_name` is stored under; empty when it cannot
// be stored.
std::string stored_entry_name(const std::string& entry_name);

// How the names of the entries under `folder` begin: its stored path and a
// '/'. Empty where that tells nothing (a root, whose stored path is empty).
std::string stored_folder_prefix(std::string_view folder);

}  // namespace tovik
