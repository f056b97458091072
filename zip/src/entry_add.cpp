// Entry addition, one file at a time: its bytes go straight into the archive.
#include "zip/src/entry_add.h"

#include <utility>

#include "zip/src/archive_writer.h"
#include "zip/src/entry_steps.h"
#include "zip/src/output_stream.h"

namespace tovik {

namespace {

// Runs `action` when the scope ends, however it ends.
template <typename Action>
class ScopeExit {
public:
    explicit ScopeExit(Action action) : action_(std::move(action)) {}
    ~ScopeExit() { action_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Action action_;
};

// add_entry for an entry already prepared (named, its random bytes drawn).
// With `take_over` false, the data is compressed whatever the earlier
// archive holds, as where taking its data over was given up.
ArchiveResult add_prepared_entry(ArchiveWriter& writer, EntryRecord& record, const uint8_t* random,
                                 const char* source_path, bool take_over) {
    const bool encrypted = writer.protection.has_value();
    EntryMaker& maker = writer.maker;
    writer.failure = {};
    DataOutcome made;
    {
        if (const ArchiveResult r = open_entry(maker, writer, record, source_path, archive_sink, &writer, take_over);
            r != ArchiveResult::ok) {
            writer.failure = std::move(maker.source.open_failure);
            return r;
        }
        const ScopeExit source_closer([&maker] { close_source(maker.source); });

        uint64_t provisional_size = 0;
        if (const ArchiveResult r = begin_entry(writer, maker.source.info, record, encrypted, provisional_size);
            r != ArchiveResult::ok) {
            return r;
        }
        made = make_entry_data(maker, record.method, encrypted ? random : nullptr);
        if (!made.taken_over_refused) return finish_entry(writer, record, provisional_size, encrypted, made);
    }
    // The file is no longer what the earlier archive holds: it is made
    // afresh, from a source opened anew, in the place given back.
    if (const ArchiveResult r = give_back_entry(writer, record, made); r != ArchiveResult::ok) return r;
    return add_prepared_entry(writer, record, random, source_path, false);
}

}  // namespace

ArchiveResult add_entry(ArchiveWriter& writer, const char* entry_name, const char* source_path) {
    if (const ArchiveResult r = writer_takes_entries(writer); r != ArchiveResult::ok) return r;
    EntryRecord record;
    // The encryption's random bytes are drawn before the source is opened, as
    // entries made ahead by workers draw them, in the same order.
    uint8_t random[kMaxEncryptionRandomSize];
    if (const ArchiveResult r = prepare_entry(writer, entry_name, record, random); r != ArchiveResult::ok) return r;
    return add_prepared_entry(writer, record, random, source_path, true);
}

}  // namespace tovik
