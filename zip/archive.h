// The archive writer as its callers see it: create an archive file, add files
// to it, close it, and turn result codes into text.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zip/protection.h"
#include "zip/entry_names.h"
#include "zip/src/result_codes.h"

namespace tovik {

inline constexpr int32_t kArchiveBeingCreated = 2;

struct ArchiveWriter;

struct ArchiveHandle {
    int32_t kind;
    ArchiveWriter* writer;
};

// The result of the latest create, add or close, for the whole process.
extern ResultCode last_result;

// Creates the archive file; an existing file of that name is never replaced.
// A null or empty password means no encryption, whatever `encryption` says.
// Null on failure, with the cause in last_result.
ArchiveHandle* archive_create(const char* archive_path, const char* password,
                              Encryption encryption = Encryption::zip_crypto);
ResultCode archive_add_file(ArchiveHandle* handle, const char* entry_name, const char* source_path);
// Adds the files at `paths`, each under its own path as entry name, in this
// order; the archive's bytes are those that archive_add_file would write one
// file after the other. With `threads` above 1, that many workers make the
// entries ahead of the one being written (fewer when the system refuses
// some); with 1, or when none can start, everything happens on this thread.
// `added` hears each file's result, in order, on this thread; once it returns
// false, no further file is added. Once `added` has heard of a file, its path
// is not read again: the caller may release it (a long list then gives its
// memory back while the archive's records grow).
void archive_add_files(ArchiveHandle* handle, const std::vector<std::string>& paths, unsigned threads,
                       const std::function<bool(std::size_t index, ResultCode result)>& added);
// Makes the writer watch `flag`, set from another thread: once it is set, the
// entry being added stops at its next read and its add fails, leaving the
// archive as it was before that entry.
void archive_watch_abort(ArchiveHandle* handle, const std::atomic<bool>* flag);
// Makes the writer add the bytes it reads from the sources to `counter`, from
// whichever thread reads them, so that a window can show how far it is.
void archive_count_bytes_read(ArchiveHandle* handle, std::atomic<uint64_t>* counter);
// The stored names of the entries added so far, in order: what a check of
// the archive expects to find. Asked for before closing, when the writer
// holds them anyway, rather than kept twice while the files are added.
EntryNames archive_entry_names(ArchiveHandle* handle);
// Why the system refused to open the source of the latest entry added (as
// `added` hears of it, or once archive_add_file returned RESULT_OPEN_FAILED),
// in its own words: "Permission denied"; empty when it gave no reason.
std::string archive_open_error(ArchiveHandle* handle);
// The text of the compressor's consistency check that failed an entry with
// RESULT_DEFLATE_FAILED (the latest such entry), for a fault report; null
// while none has.
const char* archive_compressor_check(ArchiveHandle* handle);
// The archive's comment, which every zip reader shows as such; written after
// the end record. Longer than 65,535 bytes, or holding the end record's
// signature (which a reader looking back for the end record could take for
// the real one), it is refused and none is written.
bool archive_set_comment(ArchiveHandle* handle, std::string comment);
// Finishes the archive and releases the handle, whatever the result.
ResultCode archive_close(ArchiveHandle* handle);
// Copies the code's text (RESULT_RECENT: that of last_result) into `buffer`,
// cut to 1022 characters, unless the buffer is null; returns the full length.
std::size_t archive_result_text(ResultCode code, char* buffer);

}  // namespace tovik
