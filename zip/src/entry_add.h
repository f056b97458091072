// Adding one file to the archive, on the calling thread.
#pragma once

#include <cstdint>

#include "zip/archive.h"
#include "zip/src/records.h"

namespace tovik {

struct ArchiveWriter;

// The file at `source_path` becomes the entry `entry_name`; a failed entry
// leaves the archive as it was before it.
ArchiveResult add_entry(ArchiveWriter& writer, const char* entry_name, const char* source_path);

}  // namespace tovik
