// The steps of entry addition: an entry is prepared, its source opened, its
// local header written, and once its data is made, finished or given back.
#include "zip/src/entry_steps.h"
#include "zip/src/entry_steps_internal.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "platform/crypto.h"
#include "zip/src/archive_writer.h"
#include "zip/src/output_stream.h"
#include "zip/src/stored_name_internal.h"

namespace tovik {

bool needs_zip64_sizes(uint16_t method, bool encrypted, uint64_t size_at_opening, uint64_t reserve) {
    // Sizes of 4 GiB and more go into zip64 fields, which the local header
    // must reserve before the data. A stored encrypted entry past the signed
    // 32-bit range takes them too: its size must be announced up front, and
    // the classic field cannot hold it safely.
    return size_at_opening >= reserve || (method == kMethodStored && encrypted && size_at_opening >= 0x80000000u);
}

namespace {

// Records that the file position is unknown since a seek failed, and that
// the archive's good part ends at `good_end`; returns ArchiveResult::seek_failed.
ArchiveResult lose_position(ArchiveWriter& writer, uint64_t good_end) {
    if (writer.error == ArchiveResult::ok) writer.error = ArchiveResult::seek_failed;
    writer.position_lost = true;
    writer.write_pos = good_end;
    return ArchiveResult::seek_failed;
}

// A failed entry gives its place back: the file position returns to where its
// local header began, the next record overwrites what it left, and closing
// cuts off the rest. The archive then holds exactly the entries before it.
// When the place cannot be given back, the archive itself has failed, and
// that is what the add reports.
ArchiveResult abandon_entry(ArchiveWriter& writer, const EntryRecord& record, ArchiveResult code) {
    if (writer.error == ArchiveResult::ok) {
        if (archive_seek(writer, record.local_header_offset)) {
            writer.write_pos = record.local_header_offset;
        } else {
            lose_position(writer, record.local_header_offset);
        }
    }
    return writer.error != ArchiveResult::ok ? writer.error : code;
}

// Copies the name into the store; the copy lives as long as the store.
const char* store_name(NameStore& store, std::string_view name) {
    // Small enough to come from the allocator's heap, whose freed space it
    // can take (larger blocks are mapped afresh).
    constexpr std::size_t kBlockSize = 32u << 10;
    if (store.room < name.size()) {
        const std::size_t size = std::max(kBlockSize, name.size());
        store.blocks.push_back(std::make_unique<char[]>(size));
        store.next = store.blocks.back().get();
        store.room = size;
    }
    char* stored = store.next;
    std::copy(name.begin(), name.end(), stored);
    store.next += name.size();
    store.room -= name.size();
    return stored;
}

// The unpredictable bytes of an encrypted entry (encryption_random_size of
// them), from the system's random source; false when that failed.
bool draw_encryption_random(platform::RandomSource& source, Encryption encryption,
                            uint8_t random[kMaxEncryptionRandomSize]) {
    // Unpredictable bytes: known ones would give eleven bytes of known plain
    // text against a traditional password, and an AES salt that repeats
    // would give two entries the same key stream.
    return static_cast<bool>(source.random_bytes(random, encryption_random_size(encryption)));
}

}  // namespace

ArchiveResult writer_takes_entries(const ArchiveWriter& writer) {
    if (writer.error != ArchiveResult::ok) return ArchiveResult::archive_failed;
    if (writer.ended) return ArchiveResult::archive_closed;
    return ArchiveResult::ok;
}

ArchiveResult prepare_entry(const ArchiveWriter& writer, const char* entry_name, EntryRecord& record,
                            uint8_t random[kMaxEncryptionRandomSize]) {
    if (const ArchiveResult r = name_entry(entry_name, writer.files.names_are_utf8(), record); r != ArchiveResult::ok)
        return r;
    if (writer.protection && !draw_encryption_random(writer.random, writer.protection->encryption, random)) {
        return ArchiveResult::write_failed;
    }
    return ArchiveResult::ok;
}

ArchiveResult open_entry(EntryMaker& maker, const ArchiveWriter& writer, const EntryRecord& record,
                         const char* source_path, DataSink sink, void* sink_owner, bool take_over) {
    maker.protection = writer.protection ? &*writer.protection : nullptr;
    maker.compress = &writer.hooks.compress_entry;
    maker.source.files = &writer.files;
    maker.source.abort_flag = writer.abort_flag;
    maker.source.read_counter = writer.bytes_read;
    maker.sink = sink;
    maker.sink_owner = sink_owner;
    if (maker.earlier) maker.spare_earlier = std::move(maker.earlier);
    const ArchiveResult opened = open_source(maker.source, source_path);
    // A test's compressor in place of ours would not write what the earlier
    // data holds; stored entries cost no compressing to begin with.
    if (opened == ArchiveResult::ok && take_over && writer.earlier != nullptr && !writer.hooks.compress_entry &&
        record.method == kMethodDeflated) {
        maker.earlier = writer.earlier->find(record.name, maker.source.info.size, maker.spare_earlier);
    }
    return opened;
}

ArchiveResult give_back_entry(ArchiveWriter& writer, const EntryRecord& record, const DataOutcome& made) {
    uncount_bytes_read(writer, made);
    return give_back_place(writer, record);
}

void uncount_bytes_read(const ArchiveWriter& writer, const DataOutcome& made) {
    if (writer.bytes_read != nullptr) writer.bytes_read->fetch_sub(made.bytes_read, std::memory_order_relaxed);
}

ArchiveResult give_back_place(ArchiveWriter& writer, const EntryRecord& record) {
    return abandon_entry(writer, record, ArchiveResult::ok);
}

ArchiveResult begin_entry(ArchiveWriter& writer, const SourceInfo& source, EntryRecord& record, bool encrypted,
                          uint64_t& provisional_size) {
    record.flags = record.local_flags = static_cast<uint16_t>(kFlagDataDescriptor | (encrypted ? kFlagEncrypted : 0) |
                                                              (record.flags & kFlagUtf8Name));
    record.dos_datetime = source.dos_datetime;
    record.data_crc = 0;
    record.zip64_sizes = needs_zip64_sizes(record.method, encrypted, source.size, writer.zip64_reserve);
    record.version_needed = record.zip64_sizes || writer.write_pos >= kMarker32 ? kVersionNeededZip64 : kVersionNeeded;
    record.local_extra_length = kLocalExtraSize + (record.zip64_sizes ? kLocalZip64ExtraSize : 0);
    if (encrypted && writer.protection->encryption == Encryption::aes256) {
        set_aes_extras(record);
        record.version_needed = kVersionNeededAes;
    }
    // Stored data has a known size, unless it is too large for the signed
    // field; deflated data has none until it is written.
    const bool size_known = record.method == kMethodStored && (source.size < 0x80000000u || record.zip64_sizes);
    provisional_size = size_known ? source.size + (encrypted ? encryption_overhead(writer.protection->encryption) : 0)
                                  : 0;
    record.compressed_size = provisional_size;
    record.uncompressed_size = source.size;
    record.external_attributes = source.attributes;
    record.local_header_offset = writer.write_pos;
    set_timestamp_extras(record, source.mtime, source.atime, source.ctime);

    if (!write_local_header(writer, record)) return abandon_entry(writer, record, ArchiveResult::write_failed);
    writer.write_pos += kLocalHeaderFixedSize + record.name.size() + record.local_extra_length;
    return writer.error;
}

ArchiveResult finish_entry(ArchiveWriter& writer, EntryRecord& record, uint64_t provisional_size, bool encrypted,
                           const DataOutcome& made) {
    writer.write_pos += made.written;
    if (writer.error != ArchiveResult::ok) return writer.error;
    if (made.result != ArchiveResult::ok) {
        if (made.result == ArchiveResult::compressor_failed) writer.compressor_check = made.compressor_check;
        return abandon_entry(writer, record, made.result);
    }
    if (made.read_failed) return abandon_entry(writer, record, ArchiveResult::read_failed);
    if (made.changed) return abandon_entry(writer, record, ArchiveResult::changed_while_read);
    record.flags |= made.option_flags;
    // AES entries of the AE-2 form show no CRC: it would tell about the plain
    // data, and the authentication code checks the entry instead.
    record.data_crc = record.aes ? 0 : made.crc;
    record.uncompressed_size = made.bytes_read;
    record.compressed_size = made.written;
    // Data past 4 GiB whose header reserved no zip64 sizes has no room for them.
    if (!record.zip64_sizes && (record.compressed_size >= kMarker32 || record.uncompressed_size >= kMarker32)) {
        return abandon_entry(writer, record, ArchiveResult::changed_while_read);
    }
    if (!encrypted && writer.seekable) {
        record.flags &= static_cast<uint16_t>(~kFlagDataDescriptor);
        record.local_flags = record.flags;
        if (!archive_seek(writer, record.local_header_offset))
            return abandon_entry(writer, record, ArchiveResult::seek_failed);
        if (!write_local_header(writer, record)) return abandon_entry(writer, record, ArchiveResult::write_failed);
        // The entry is whole in the file, but where the file now stands is
        // unknown: the archive ends before this entry.
        if (!archive_seek(writer, writer.write_pos)) return lose_position(writer, record.local_header_offset);
    } else {
        if (record.method == kMethodStored && record.compressed_size != provisional_size) {
            return abandon_entry(writer, record, ArchiveResult::stored_size_changed);
        }
        if (!write_data_descriptor(writer, record)) return abandon_entry(writer, record, ArchiveResult::write_failed);
        writer.write_pos += record.zip64_sizes ? kZip64DataDescriptorSize : kDataDescriptorSize;
        record.flags = record.local_flags;
    }
    if (writer.error != ArchiveResult::ok) return writer.error;
    CentralEntry& entry = writer.entries.emplace_back(central_entry_of(record, store_name(writer.names, record.name)));
    entry.taken_over = made.taken_over;
    entry.written_crc = made.written_crc;
    return ArchiveResult::ok;
}

}  // namespace tovik
