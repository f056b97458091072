// Inside the naming of entries, for the writer's steps and for its tests.
#pragma once

#include <string>

#include "zip/src/records.h"
#include "zip/archive.h"

namespace tovik {

// Whether the name's suffix marks data that is compressed already, which is
// stored as it is.
bool is_precompressed_name(const std::string& name);

// The record's name (`entry_name` as it is), method and name flags (the
// UTF-8 flag only where `names_are_utf8`); ArchiveResult::name_not_storable
// when the format cannot store the name.
ArchiveResult name_entry(const char* entry_name, bool names_are_utf8, EntryRecord& record);

}  // namespace tovik
