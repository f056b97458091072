// The archive writer as its callers see it: an Archive creates its file,
// takes files one at a time or many at once, takes a comment, and is closed.
// Every operation answers with an ArchiveResult, whose text a user reads.
// The workings are in src/; tests reach them through src/archive_writer.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deflate/deflate.h"
#include "zip/earlier_archive.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/result.h"
#include "zip/entry_names.h"
#include "zip/protection.h"
#include "zip/worker_starter.h"

namespace tovik {

enum class ArchiveResult {
    ok,
    // Of one file, which is left out; the archive stays whole:
    open_failed,          // the archive file or a source could not be opened
    read_failed,          // a source could not be read to its end
    changed_while_read,   // a source changed while it was read
    stored_size_changed,  // a stored source's size differs from its header's
    name_not_storable,    // an entry name that cannot be stored
    // Of the archive itself, which can take no more entries:
    write_failed,       // the archive file refused a write
    seek_failed,        // the archive file refused to go back to a header
    archive_failed,     // an earlier failure of the archive stands
    archive_closed,     // the archive was closed already
    not_open,           // the archive file was never created
    compressor_failed,  // a consistency check of the compressor failed
};

// The result in plain words, as a user reads it (no full stop; lower case,
// but for the compressor's failure, whose wording fault reports know).
std::string_view result_text(ArchiveResult result);

// The name that the file at a source path is stored under: the caller's
// naming, which the writer takes as it is.
using EntryNaming = std::function<std::string(const std::string& source_path)>;

struct EntryMaker;
struct ArchiveWriter;

// Compresses the maker's source into its sink and sets the option bits of the
// entry's flags (see src/entry_maker_internal.h, compress_with_compressor).
using CompressEntry = std::function<DeflateResult(EntryMaker& maker, uint16_t& option_flags)>;

// What tests put in the place of the writer's own threads and compressor;
// empty members leave those in place.
struct ArchiveHooks {
    WorkerStarter start_worker;
    CompressEntry compress_entry;
};

struct ArchiveOptions {
    // Nothing, or an empty password: no entry is encrypted.
    std::optional<Protection> protection;
    // Set from another thread: the entry being added stops at its next read
    // and its add fails, leaving the archive as it was before that entry.
    const std::atomic<bool>* abort = nullptr;
    // Where the bytes read from the sources are added, from whichever thread
    // reads them, so that a window can show how far the archive is.
    std::atomic<uint64_t>* bytes_read = nullptr;
    // An earlier archive of the same files, whose entries' data is taken
    // over for the files that still hold what they held; nothing: every
    // file is compressed. It must outlive the adding of files.
    const EarlierArchive* earlier = nullptr;
    ArchiveHooks hooks;
};

class Archive {
public:
    // The archive and its sources are reached through `files`, the salts of
    // encrypted entries drawn from `random`; both must outlive the archive.
    Archive(platform::Files& files, platform::RandomSource& random, ArchiveOptions options = {});
    // Closes the archive as close() does, when it was created and not closed.
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Creates the archive file; an existing file of that name is never
    // replaced. After open_failed, another path may be tried.
    ArchiveResult create(const std::string& path);
    // The file at `source_path` becomes the entry stored under `entry_name`,
    // the caller's name for it, which the writer takes as it is; a name that
    // is empty, longer than a name's field holds or ends in '/' (a folder's)
    // gives name_not_storable. A failed entry leaves the archive as it was
    // before it.
    ArchiveResult add(const std::string& entry_name, const std::string& source_path);
    // Adds the files at `paths`, each under the name that `name_of` gives
    // its path, in this order; the archive's bytes are those that add()
    // would write one file after the other. Each name is asked for on this
    // thread, just before its entry is made: the caller keeps no second
    // list of them. With `threads` above 1, that many workers make
    // the entries ahead of the one being written (fewer when the system
    // refuses some); with 1, or when none can start, everything happens on
    // this thread. `added` hears each file's result, in order, on this
    // thread; once it returns false, no further file is added. Once `added`
    // has heard of a file, its path is not read again: the caller may release
    // it (a long list then gives its memory back while the archive's records
    // grow).
    void add_files(const std::vector<std::string>& paths, const EntryNaming& name_of, unsigned threads,
                   const std::function<bool(std::size_t index, ArchiveResult result)>& added);
    // The archive's comment, which every zip reader shows as such; written
    // after the end record. Longer than 65,535 bytes, or holding the end
    // record's signature (which a reader looking back for the end record
    // could take for the real one), it is refused and none is written.
    bool set_comment(std::string comment);
    // Finishes the archive (later calls write nothing) and closes its file.
    ArchiveResult close();

    // The stored names of the entries added so far, in order: what a check of
    // the archive expects to find. Asked for before closing, when the writer
    // holds them anyway, rather than kept twice while the files are added.
    EntryNames entry_names() const;
    // Why the system refused what failed the latest entry added (as `added`
    // hears of it, or once add() returned), or the archive's creation or
    // close: the system's words ("Permission denied") with, for a write, its
    // kind; empty when the system gave no reason or nothing failed.
    const platform::Failure& failure() const;
    // The text of the compressor's consistency check that failed the latest
    // entry with compressor_failed, for a fault report; empty while none has.
    std::string_view compressor_check() const;
    // The entries added so far whose data was taken over from the earlier
    // archive, in order; asked for before closing, as entry_names().
    std::vector<TakenOverEntry> taken_over() const;

private:
    friend ArchiveWriter& writer_of(Archive& archive);
    std::unique_ptr<ArchiveWriter> writer_;
};

}  // namespace tovik
