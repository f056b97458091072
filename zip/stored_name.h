// The name an entry is stored under, as the archive writer stores it and as
// the archive check expects to find it.
#pragma once

#include <string>
#include <string_view>

#include "zip/records.h"
#include "zip/result_codes.h"

namespace tovik {

// The record's name, method and name flags; BAD_ARGUMENTS when the name
// cannot be stored.
ResultCode name_entry(const char* entry_name, EntryRecord& record);

// How the names of the entries under `folder` begin: its stored path and a
// '/'. Empty where that tells nothing (a root, whose stored path is empty).
std::string stored_folder_prefix(std::string_view folder);

}  // namespace tovik
