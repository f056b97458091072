// Closing the archive: the central directory and the end records after the
// last entry, and the file cut and closed.
#pragma once

#include "zip/archive.h"

namespace tovik {

struct ArchiveWriter;

// Finishes the archive once (later calls write nothing) and closes its file.
ArchiveResult close_writer(ArchiveWriter& writer);

}  // namespace tovik
