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

}  // namespace

ArchiveResult add_entry(ArchiveWriter& writer, const char* entry_name, const char* source_path) {
    if (const ArchiveResult r = writer_takes_entries(writer); r != ArchiveResult::ok) return r;
    EntryRecord record;
    // The encryption's random bytes are drawn before the source is opened, as
    // entries made ahead by workers draw them, in the same order.
    uint8_t random[kMaxEncryptionRandomSize];
    if (const ArchiveResult r = prepare_entry(writer, entry_name, record, random); r != ArchiveResult::ok) return r;
    const bool encrypted = writer.protection.has_value();

    EntryMaker& maker = writer.maker;
    writer.open_error.clear();
    if (const ArchiveResult r = open_entry(maker, writer, source_path, archive_sink, &writer); r != ArchiveResult::ok) {
        writer.open_error = std::move(maker.source.open_error);
        return r;
    }
    const ScopeExit source_closer([&maker] { close_source(maker.source); });

    uint64_t provisional_size = 0;
    if (const ArchiveResult r = begin_entry(writer, maker.source.info, record, encrypted, provisional_size);
        r != ArchiveResult::ok) {
        return r;
    }
    const DataOutcome made = make_entry_data(maker, record.method, encrypted ? random : nullptr);
    return finish_entry(writer, record, provisional_size, encrypted, made);
}

}  // namespace tovik
