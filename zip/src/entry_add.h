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

// The same for an entry already prepared (named, its random bytes drawn):
// also where an entry made by a worker is made again when taking over the
// earlier archive's data was given up. With `take_over` false, the data is
// compressed whatever the earlier archive holds.
ArchiveResult add_prepared_entry(ArchiveWriter& writer, EntryRecord& record, const uint8_t* random,
                                 const char* source_path, bool take_over);

}  // namespace tovik
