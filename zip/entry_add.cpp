// Entry addition: one file on disk becomes one entry; closing writes the
// central directory and the end record.
#include <algorithm>
#include <string_view>
#include <utility>

#include "zip/writer.h"

namespace tovik {

namespace {

constexpr std::string_view kStoredSuffixes[] = {".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};
constexpr int kLevel = 8;

// The deflate option bits that tell readers how hard the data was compressed.
constexpr uint16_t option_flags_for_level(int level) {
    if (level <= 2) return kFlagFastCompression;
    if (level >= 8) return kFlagMaximumCompression;
    return 0;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        uint32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (extra == 3 && (code < 0x10000 || code > 0x10FFFF))) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

bool has_non_ascii(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The name as stored: zip names use '/' between folders, whatever the
// system's separators are; any other character, a backslash in a POSIX name
// among them, stays as it is. A leading '/' (POSIX) is dropped: readers
// refuse it. Non-ASCII names carry the UTF-8 flag when the system's names are
// UTF-8; otherwise readers must guess their code page. Empty when the name
// cannot be stored.
std::string stored_name(const char* entry_name, uint16_t& name_flags) {
    std::string name(entry_name);
    for (char& c : name) {
        if (platform::kSeparators.find(c) != std::string_view::npos) c = '/';
    }
    name_flags = 0;
    if (platform::kStripLeadingSeparators) {
        name.erase(0, name.find_first_not_of('/'));
        if (name.find_first_not_of('/') == std::string::npos) name.clear();
    }
    if (has_non_ascii(name) && platform::current().names_are_utf8() && is_valid_utf8(name)) {
        name_flags = kFlagUtf8Name;
    }
    if (name.size() > platform::kMaxEntryNameLength) name.clear();
    return name;
}

}  // namespace

ResultCode lose_position(ArchiveWriter& writer, uint64_t good_end) {
    if (writer.error == RESULT_OK) writer.error = RESULT_NOT_SEEKABLE;
    writer.position_lost = true;
    writer.write_pos = good_end;
    return RESULT_NOT_SEEKABLE;
}

// A failed entry gives its place back: the file position returns to where its
// local header began, the next record overwrites what it left, and closing
// cuts off the rest. The archive then holds exactly the entries before it.
// When the place cannot be given back, the archive itself has failed, and
// that is what the add reports.
ResultCode abandon_entry(ArchiveWriter& writer, const EntryRecord& record, ResultCode code) {
    if (writer.error == RESULT_OK) {
        if (archive_seek(writer, record.local_header_offset)) {
            writer.write_pos = record.local_header_offset;
        } else {
            lose_position(writer, record.local_header_offset);
        }
    }
    return writer.error != RESULT_OK ? writer.error : code;
}

bool needs_zip64_sizes(uint16_t method, bool encrypted, uint64_t size_at_opening, uint64_t reserve) {
    // Sizes of 4 GiB and more go into zip64 fields, which the local header
    // must reserve before the data. A stored encrypted entry past the signed
    // 32-bit range takes them too: its size must be announced up front, and
    // the classic field cannot hold it safely.
    return size_at_opening >= reserve ||
           (method == kMethodStored && encrypted && size_at_opening >= 0x80000000u);
}

bool is_precompressed_name(const std::string& name) {
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos) return false;
    const std::string_view tail = std::string_view(name).substr(dot);
    return std::any_of(std::begin(kStoredSuffixes), std::end(kStoredSuffixes),
                       [tail](std::string_view suffix) { return platform::equal_ignoring_case(tail, suffix); });
}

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

ResultCode deflate_data(EntryProducer& producer, uint16_t& option_flags) {
    if (!producer.compressor) producer.compressor = std::make_unique<Compressor>();
    // flush_callback counts the bytes that reached the sink in
    // entry_data_size, in 64 bits; the compressor's own count is 32 bits wide.
    const DeflateResult result = producer.compressor->compress(kLevel, &producer, read_callback, flush_callback,
                                                               producer.io_buffer, kIoBufferSize);
    option_flags = option_flags_for_level(kLevel);
    return result.error != nullptr ? RESULT_WRITE_FAILED : RESULT_OK;
}

ResultCode store_data(EntryProducer& producer) {
    for (;;) {
        const uint32_t n = read_source(producer, producer.io_buffer, kIoBufferSize);
        if (n == 0) return RESULT_OK;
        if (produce_write(producer, producer.io_buffer, n) < n) return RESULT_WRITE_FAILED;
        producer.entry_data_size += n;
    }
}

}  // namespace

ResultCode name_entry(const char* entry_name, EntryRecord& record) {
    if (entry_name == nullptr || entry_name[0] == '\0') return RESULT_BAD_ARGUMENTS;
    uint16_t name_flags = 0;
    record.name = stored_name(entry_name, name_flags);
    if (record.name.empty()) return RESULT_BAD_ARGUMENTS;
    record.method = is_precompressed_name(record.name) ? kMethodStored : kMethodDeflated;
    record.flags = record.local_flags = name_flags;
    return RESULT_OK;
}

ResultCode begin_entry(ArchiveWriter& writer, const SourceInfo& source, EntryRecord& record, bool encrypted,
                       uint64_t& provisional_size) {
    record.flags = record.local_flags =
        static_cast<uint16_t>(kFlagDataDescriptor | (encrypted ? kFlagEncrypted : 0) | (record.flags & kFlagUtf8Name));
    record.dos_datetime = source.dos_datetime;
    record.data_crc = 0;
    record.zip64_sizes = needs_zip64_sizes(record.method, encrypted, source.size, writer.zip64_reserve);
    record.version_needed =
        record.zip64_sizes || writer.write_pos >= kMarker32 ? kVersionNeededZip64 : kVersionNeeded;
    record.local_extra_length = kLocalExtraSize + (record.zip64_sizes ? kLocalZip64ExtraSize : 0);
    if (encrypted && writer.encryption == Encryption::aes256) {
        set_aes_extras(record);
        record.version_needed = kVersionNeededAes;
    }
    // Stored data has a known size, unless it is too large for the signed
    // field; deflated data has none until it is written.
    const bool size_known = record.method == kMethodStored && (source.size < 0x80000000u || record.zip64_sizes);
    provisional_size = size_known ? source.size + (encrypted ? encryption_overhead(writer.encryption) : 0) : 0;
    record.compressed_size = provisional_size;
    record.uncompressed_size = source.size;
    record.external_attributes = source.attributes;
    record.local_header_offset = writer.write_pos;
    set_timestamp_extras(record, source.mtime, source.atime, source.ctime);

    if (!write_local_header(writer, record)) return abandon_entry(writer, record, RESULT_WRITE_FAILED);
    writer.write_pos += kLocalHeaderFixedSize + record.name.size() + record.local_extra_length;
    return writer.error;
}

namespace {

// What goes before an encrypted entry's data; false when it could not be made
// or written.
bool begin_encryption(EntryProducer& producer, const uint8_t* random) {
    if (producer.encryption == Encryption::aes256) {
        if (!producer.aes) producer.aes = std::make_unique<AesCipher>();
        uint8_t prefix[kAesSaltSize + kAesVerifierSize];
        if (!producer.aes->begin(**producer.password, random, prefix)) return false;
        return producer.sink(producer.sink_owner, prefix, sizeof prefix) == sizeof prefix;
    }
    init_keys(producer);
    uint8_t header[kEncryptionHeaderSize];
    make_encryption_header(producer, random, producer.src.dos_datetime, header);
    return producer.sink(producer.sink_owner, header, kEncryptionHeaderSize) == kEncryptionHeaderSize;
}

// What follows an encrypted entry's data: AES's authentication code.
bool end_encryption(EntryProducer& producer) {
    if (producer.encryption != Encryption::aes256) return true;
    uint8_t code[kAesCodeSize];
    if (!producer.aes->finish(code)) return false;
    return producer.sink(producer.sink_owner, code, kAesCodeSize) == kAesCodeSize;
}

}  // namespace

ProducedEntry produce_entry(EntryProducer& producer, uint16_t method, const uint8_t* random) {
    ProducedEntry made;
    if (random != nullptr && !begin_encryption(producer, random)) {
        made.result = RESULT_WRITE_FAILED;
    } else {
        producer.encrypting = random != nullptr;
        made.result = method == kMethodDeflated ? deflate_data(producer, made.option_flags) : store_data(producer);
        producer.encrypting = false;
        if (made.result == RESULT_OK && random != nullptr && !end_encryption(producer)) {
            made.result = RESULT_WRITE_FAILED;
        }
    }
    if (made.result == RESULT_OK) check_source_end(producer);
    made.read_failed = producer.src_read_failed;
    made.changed = producer.src_changed;
    made.crc = producer.src_crc;
    made.bytes_read = producer.src_bytes_read;
    made.written = (random != nullptr ? encryption_overhead(producer.encryption) : 0) + producer.entry_data_size;
    return made;
}

ResultCode finish_entry(ArchiveWriter& writer, EntryRecord& record, uint64_t provisional_size, bool encrypted,
                        const ProducedEntry& made) {
    writer.write_pos += made.written;
    if (writer.error != RESULT_OK) return writer.error;
    if (made.result != RESULT_OK) return abandon_entry(writer, record, RESULT_WRITE_FAILED);
    if (made.read_failed) return abandon_entry(writer, record, RESULT_READ_FAILED);
    if (made.changed) return abandon_entry(writer, record, RESULT_SIZE_MISMATCH);
    record.flags |= made.option_flags;
    // AES entries of the AE-2 form show no CRC: it would tell about the plain
    // data, and the authentication code checks the entry instead.
    record.data_crc = record.aes ? 0 : made.crc;
    record.uncompressed_size = made.bytes_read;
    record.compressed_size = made.written;
    // Data past 4 GiB whose header reserved no zip64 sizes has no room for them.
    if (!record.zip64_sizes && (record.compressed_size >= kMarker32 || record.uncompressed_size >= kMarker32)) {
        return abandon_entry(writer, record, RESULT_SIZE_MISMATCH);
    }
    if (!encrypted && writer.seekable) {
        record.flags &= static_cast<uint16_t>(~kFlagDataDescriptor);
        record.local_flags = record.flags;
        if (!archive_seek(writer, record.local_header_offset)) return abandon_entry(writer, record, RESULT_NOT_SEEKABLE);
        if (!write_local_header(writer, record)) return abandon_entry(writer, record, RESULT_WRITE_FAILED);
        // The entry is whole in the file, but where the file now stands is
        // unknown: the archive ends before this entry.
        if (!archive_seek(writer, writer.write_pos)) return lose_position(writer, record.local_header_offset);
    } else {
        if (record.method == kMethodStored && record.compressed_size != provisional_size) {
            return abandon_entry(writer, record, RESULT_MIND_CHANGED);
        }
        if (!write_data_descriptor(writer, record)) return abandon_entry(writer, record, RESULT_WRITE_FAILED);
        writer.write_pos += record.zip64_sizes ? kZip64DataDescriptorSize : kDataDescriptorSize;
        record.flags = record.local_flags;
    }
    if (writer.error != RESULT_OK) return writer.error;
    writer.entries.push_back(central_entry_of(record, store_name(writer.names, record.name)));
    return RESULT_OK;
}

ResultCode add_entry(ArchiveWriter& writer, const char* entry_name, const char* source_path) {
    if (writer.error != RESULT_OK) return RESULT_PREVIOUS_ERROR;
    if (writer.ended) return RESULT_ALREADY_ENDED;
    EntryRecord record;
    if (const ResultCode r = name_entry(entry_name, record); r != RESULT_OK) return r;
    const bool encrypted = writer.password.has_value();
    // The encryption's random bytes are drawn before the source is opened, as
    // entries made ahead by workers draw them, in the same order.
    uint8_t random[kMaxEncryptionRandomSize];
    if (encrypted && !draw_encryption_random(writer.encryption, random)) return RESULT_WRITE_FAILED;

    EntryProducer& producer = writer.producer;
    producer.password = &writer.password;
    producer.encryption = writer.encryption;
    producer.abort_flag = writer.abort_flag;
    producer.bytes_read = writer.bytes_read;
    producer.sink = archive_sink;
    producer.sink_owner = &writer;
    if (const ResultCode r = open_source(producer, source_path); r != RESULT_OK) return r;
    const ScopeExit source_closer([&producer] { close_source(producer); });

    uint64_t provisional_size = 0;
    if (const ResultCode r = begin_entry(writer, producer.src, record, encrypted, provisional_size); r != RESULT_OK) {
        return r;
    }
    const ProducedEntry made = produce_entry(producer, record.method, encrypted ? random : nullptr);
    return finish_entry(writer, record, provisional_size, encrypted, made);
}

ResultCode write_central_directory(ArchiveWriter& writer) {
    const uint64_t start = writer.write_pos;
    uint64_t count = 0;
    bool failed = false;
    for (const CentralEntry& entry : writer.entries) {
        if (!failed && !write_central_header(writer, entry)) failed = true;
        writer.write_pos += kCentralHeaderFixedSize + entry.name_length + central_extra_size(entry);
        ++count;
    }
    writer.entries = {};
    writer.names = {};
    if (failed) return RESULT_WRITE_FAILED;
    const uint32_t written = write_end_records(writer, count, writer.write_pos - start, start);
    if (written == 0) return RESULT_WRITE_FAILED;
    writer.write_pos += written;
    return RESULT_OK;
}

namespace {

// After a lost file position the end is written from the last complete
// entry on: the file is cut there and the position set there, or, when
// either fails, the archive cannot be finished.
bool regain_position(ArchiveWriter& writer) {
    if (!writer.position_lost) return true;
    if (writer.output == platform::kNoFile) return false;
    platform::Platform& os = platform::current();
    if (!os.truncate_file(writer.output, writer.write_pos) || !os.seek_file(writer.output, writer.write_pos)) {
        return false;
    }
    writer.position_lost = false;
    return true;
}

}  // namespace

ResultCode close_writer(ArchiveWriter& writer) {
    ResultCode result = RESULT_OK;
    if (!writer.ended) result = regain_position(writer) ? write_central_directory(writer) : RESULT_WRITE_FAILED;
    writer.ended = true;
    if (writer.output != platform::kNoFile && writer.owns_output) {
        platform::Platform& os = platform::current();
        // Cuts off what failed entries left behind the end record.
        if (result == RESULT_OK && !os.truncate_file(writer.output, writer.write_pos)) result = RESULT_WRITE_FAILED;
        if (!os.close_file(writer.output) && result == RESULT_OK) result = RESULT_WRITE_FAILED;
    }
    writer.output = platform::kNoFile;
    writer.owns_output = false;
    return result;
}

}  // namespace tovik
