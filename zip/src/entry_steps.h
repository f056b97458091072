// The steps of entry addition, shared by entries added one at a time and
// those made ahead by workers. An entry's bytes in the archive are the same
// either way: local header, encryption header, data, then the header
// rewritten in place or a data descriptor.
#pragma once

#include <cstdint>

#include "zip/src/entry_maker.h"
#include "zip/src/entry_source.h"
#include "zip/src/records.h"
#include "zip/archive.h"

namespace tovik {

struct ArchiveWriter;

// Whether the archive takes another entry: ArchiveResult::archive_failed once the
// archive itself has failed, ArchiveResult::archive_closed once it is closed, else ok.
ArchiveResult writer_takes_entries(const ArchiveWriter& writer);
// What an entry gets before its source is opened, on the thread that writes
// the archive: the record's name, method and name flags, and in an encrypted
// archive the encryption's random bytes, drawn in the order of the entries.
// ArchiveResult::name_not_storable when the name cannot be stored.
ArchiveResult prepare_entry(const ArchiveWriter& writer, const char* entry_name, EntryRecord& record,
                            uint8_t random[kMaxEncryptionRandomSize]);
// Readies the maker for one of the writer's entries (its password,
// encryption, abort flag and byte counter, and the sink for its bytes), opens
// the entry's source, and finds the earlier archive's entry of its name
// whose data may be taken over, unless `take_over` is false.
ArchiveResult open_entry(EntryMaker& maker, const ArchiveWriter& writer, const EntryRecord& record,
                         const char* source_path, DataSink sink, void* sink_owner, bool take_over = true);
// Fills the record from the opened source and writes its local header at the
// file position; returns the compressed size that the header announces.
ArchiveResult begin_entry(ArchiveWriter& writer, const SourceInfo& source, EntryRecord& record, bool encrypted,
                          uint64_t& provisional_size);
// When taking over the earlier entry's data was given up (`made` says so):
// the entry's place is given back, its bytes read are uncounted, and the
// caller makes it again, compressed. What give_back_entry returns is the
// archive's failure, when giving the place back failed it.
ArchiveResult give_back_entry(ArchiveWriter& writer, const EntryRecord& record, const DataOutcome& made);
// The two halves of that, for a worker that makes the entry again itself:
// the bytes it read are uncounted on its own thread, and the place, where
// the entry had begun, is given back on the writing thread.
void uncount_bytes_read(const ArchiveWriter& writer, const DataOutcome& made);
ArchiveResult give_back_place(ArchiveWriter& writer, const EntryRecord& record);
// After the data, which `made` tells of: write_pos moves past it, and a
// failed entry gives its place back; otherwise the final CRC and sizes go
// into the header or a descriptor, and the record is kept for the central
// directory.
ArchiveResult finish_entry(ArchiveWriter& writer, EntryRecord& record, uint64_t provisional_size, bool encrypted,
                           const DataOutcome& made);

}  // namespace tovik
