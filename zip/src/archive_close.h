// Closing the archive: the central directory and the end records after the
// last entry, and the file cut and closed.
#pragma once

#include "zip/src/result_codes.h"

namespace tovik {

struct ArchiveWriter;

// Finishes the archive once (later calls write nothing) and closes its file.
ResultCode close_writer(ArchiveWriter& writer);

}  // namespace tovik
