// The archive file: created, written at the file position, and positioned
// when a local header is rewritten.
#pragma once

#include <cstdint>

#include "zip/archive.h"

namespace tovik {

struct ArchiveWriter;

ArchiveResult create_output(ArchiveWriter& writer, const char* file_name);
// Writes record bytes (never enciphered) at the file position; returns how
// many were written.
uint32_t archive_write(ArchiveWriter& writer, const uint8_t* bytes, uint32_t count);
bool archive_seek(ArchiveWriter& writer, uint64_t offset);
// The sink of entries added one at a time: the archive file itself.
uint32_t archive_sink(void* writer, const uint8_t* bytes, uint32_t count);

}  // namespace tovik
