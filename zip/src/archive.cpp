// The writer's interface: the Archive object over the writer's state, and
// the results' texts.
#include "zip/archive.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "zip/src/archive_close.h"
#include "zip/src/archive_writer.h"
#include "zip/src/entry_add.h"
#include "zip/src/output_stream.h"
#include "zip/src/parallel_add.h"

namespace tovik {

std::string_view result_text(ArchiveResult result) {
    switch (result) {
        case ArchiveResult::ok: return "done";
        case ArchiveResult::open_failed: return "the file could not be opened";
        case ArchiveResult::read_failed: return "the file could not be read";
        case ArchiveResult::changed_while_read: return "the file changed while it was read";
        case ArchiveResult::stored_size_changed: return "the file's size changed while it was stored";
        case ArchiveResult::name_not_storable: return "its name cannot be stored in an archive";
        case ArchiveResult::write_failed: return "the disk refused a write";
        case ArchiveResult::seek_failed: return "the disk refused to go back to an entry's header";
        case ArchiveResult::archive_failed: return "the archive had already failed";
        case ArchiveResult::archive_closed: return "the archive was already closed";
        case ArchiveResult::not_open: return "the archive file was not created";
        // Fault reports are searched for this wording: it stays as it was.
        case ArchiveResult::compressor_failed: return "Zip-bug: an internal error during flation";
    }
    return "the archive writer failed";
}

ArchiveWriter& writer_of(Archive& archive) { return *archive.writer_; }

Archive::Archive(platform::Files& files, platform::RandomSource& random, ArchiveOptions options)
    : writer_(std::make_unique<ArchiveWriter>(files, random)) {
    if (options.protection && !options.protection->password.empty()) writer_->protection = options.protection;
    writer_->abort_flag = options.abort;
    writer_->bytes_read = options.bytes_read;
    writer_->earlier = options.earlier;
    writer_->hooks = std::move(options.hooks);
}

Archive::~Archive() {
    if (writer_->output != platform::kNoFile) close();
}

ArchiveResult Archive::create(const std::string& path) { return create_output(*writer_, path.c_str()); }

ArchiveResult Archive::add(const std::string& entry_name, const std::string& source_path) {
    return add_entry(*writer_, entry_name.c_str(), source_path.c_str());
}

void Archive::add_files(const std::vector<std::string>& paths, const EntryNaming& name_of, unsigned threads,
                        const std::function<bool(std::size_t index, ArchiveResult result)>& added) {
    // Without a worker, this thread adds every file itself.
    if (threads > 1 && paths.size() > 1 &&
        add_files_in_parallel(*writer_, paths, name_of, threads, kAheadBudget, added)) {
        return;
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!added(i, add(name_of(paths[i]), paths[i]))) return;
    }
}

bool Archive::set_comment(std::string comment) {
    if (comment.size() > kMaxCommentLength || comment.find(kEndRecordSignatureBytes) != std::string::npos) return false;
    writer_->comment = std::move(comment);
    return true;
}

ArchiveResult Archive::close() { return close_writer(*writer_); }

EntryNames Archive::entry_names() const {
    const auto& entries = writer_->entries;
    // The first entry's folder is most entries' prefix.
    std::string_view first = entries.empty() ? std::string_view{}
                                             : std::string_view(entries.front().name, entries.front().name_length);
    const auto slash = first.find_last_of('/');
    EntryNames names(std::string(slash == std::string_view::npos ? std::string_view{} : first.substr(0, slash + 1)));
    std::size_t chars = 0;
    for (const CentralEntry& entry : entries) chars += entry.name_length;
    names.reserve(entries.size(), chars, true);
    for (const CentralEntry& entry : entries) {
        names.push_back(std::string_view(entry.name, entry.name_length), entry.external_attributes);
    }
    return names;
}

const platform::Failure& Archive::failure() const { return writer_->failure; }

std::string_view Archive::compressor_check() const {
    return writer_->compressor_check != nullptr ? std::string_view(writer_->compressor_check) : std::string_view();
}

std::vector<TakenOverEntry> Archive::taken_over() const {
    std::vector<TakenOverEntry> taken;
    // Asked for while every entry's record is held: no room to spare.
    taken.reserve(static_cast<std::size_t>(std::count_if(writer_->entries.begin(), writer_->entries.end(),
                                                         [](const CentralEntry& e) { return e.taken_over; })));
    uint64_t index = 0;
    for (const CentralEntry& entry : writer_->entries) {
        // Beyond 32 bits of entries (never met), the check inflates them.
        if (entry.taken_over && index <= UINT32_MAX) {
            taken.push_back({static_cast<uint32_t>(index), entry.written_crc});
        }
        ++index;
    }
    return taken;
}

}  // namespace tovik
