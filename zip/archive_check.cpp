// The archive read back as a reader would read it, trusting nothing the
// writer remembers: the end record leads to the central directory, each
// central header to its local header, and each entry's bytes are deciphered,
// inflated by zlib and summed again. Memory stays the same whatever the
// archive holds: the file is read in blocks and each entry streamed through.
#include "zip/archive_check.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <thread>

#include "platform/platform.h"
#include "zip/aes_cipher.h"
#include "zip/archive_check_internal.h"
#include "zip/bytes.h"
#include "zip/crc32.h"
#include "zip/writer.h"

namespace tovik {

namespace {

namespace problem = check_problem;

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kDescriptorSignature = 0x08074B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint16_t kZip64Tag = 0x0001;
constexpr uint16_t kTimestampTag = 0x5455;
constexpr uint16_t kAesTag = 0x9901;
constexpr uint32_t kMaxCommentLength = 0xFFFF;
// The AES field's data: form (1 or 2), vendor "AE", strength, real method.
constexpr std::size_t kAesFieldSize = 7;
constexpr uint8_t kAesStrength256 = 3;
// The timestamp's flags and modification time, which both headers carry.
constexpr std::size_t kTimestampCompared = 5;
constexpr uint64_t kZip64EndFixedSize = 44;  // what follows its size field, at least

// Deciphered bytes go through a buffer of this size; inflated ones through
// one small enough to stay in the processor's cache while their CRC is taken.
constexpr std::size_t kCipherChunk = 256 * 1024;
constexpr std::size_t kInflateChunk = 64 * 1024;
constexpr uint64_t kProgressStep = 1u << 20;

struct AlignedDelete {
    void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{platform::kCheckReadAlignment}); }
};
using AlignedBuffer = std::unique_ptr<uint8_t[], AlignedDelete>;

AlignedBuffer aligned_buffer(std::size_t size) {
    return AlignedBuffer(static_cast<uint8_t*>(::operator new[](size, std::align_val_t{platform::kCheckReadAlignment})));
}

// Set when the check ends early; carries why.
using Stop = std::optional<CheckResult>;

CheckResult damaged(std::string entry, const char* what) { return {CheckOutcome::damaged, std::move(entry), what}; }

// The archive file through one aligned block at a time, as reads past the
// system's cache want them.
class BlockReader {
public:
    BlockReader(platform::Platform& os, platform::FileHandle file, uint64_t size)
        : os_(os), file_(file), size_(size), block_(aligned_buffer(kCheckBlockSize)) {}

    // Up to `max` bytes from `offset` on, from the block that holds them;
    // empty at the end of the file or when a read failed (failed() says).
    std::span<const uint8_t> view(uint64_t offset, uint64_t max) {
        if (!loaded_ || offset < block_start_ || offset - block_start_ >= block_length_) {
            if (offset >= size_ || failed_) return {};
            const uint64_t start = offset - offset % kCheckBlockSize;
            const int64_t n = os_.read_file_at(file_, start, block_.get(), kCheckBlockSize);
            if (n < 0) {
                failed_ = true;
                loaded_ = false;
                return {};
            }
            block_start_ = start;
            block_length_ = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(n), size_ - start));
            loaded_ = true;
            if (offset - block_start_ >= block_length_) return {};
        }
        const uint64_t at = offset - block_start_;
        return {block_.get() + at, static_cast<std::size_t>(std::min<uint64_t>(max, block_length_ - at))};
    }

    // Exactly `count` bytes from `offset` on; false when the file ends first
    // or a read failed.
    bool read(uint64_t offset, uint8_t* out, std::size_t count) {
        while (count > 0) {
            const std::span<const uint8_t> part = view(offset, count);
            if (part.empty()) return false;
            std::memcpy(out, part.data(), part.size());
            out += part.size();
            offset += part.size();
            count -= part.size();
        }
        return true;
    }

    bool failed() const { return failed_; }

private:
    platform::Platform& os_;
    platform::FileHandle file_;
    uint64_t size_;
    AlignedBuffer block_;
    uint64_t block_start_ = 0;
    uint32_t block_length_ = 0;
    bool loaded_ = false;
    bool failed_ = false;
};

// The extra fields of a header that the check looks into.
struct ExtraFields {
    bool well_formed = true;
    std::optional<std::span<const uint8_t>> zip64, aes, timestamp;
};

ExtraFields parse_extra(std::span<const uint8_t> extra) {
    ExtraFields fields;
    for (std::size_t p = 0; p < extra.size();) {
        if (extra.size() - p < 4 || extra.size() - p - 4 < get16(&extra[p + 2])) {
            fields.well_formed = false;
            break;
        }
        const uint16_t tag = get16(&extra[p]);
        const std::span<const uint8_t> data = extra.subspan(p + 4, get16(&extra[p + 2]));
        auto* slot = tag == kZip64Tag ? &fields.zip64 : tag == kAesTag ? &fields.aes : tag == kTimestampTag ? &fields.timestamp : nullptr;
        if (slot != nullptr) {
            if (slot->has_value()) fields.well_formed = false;  // twice the same field
            *slot = data;
        }
        p += 4 + data.size();
    }
    return fields;
}

// The values of a zip64 field, taken in order for each classic field that
// holds the marker.
class Zip64Values {
public:
    explicit Zip64Values(std::optional<std::span<const uint8_t>> field) : field_(field.value_or(std::span<const uint8_t>{})) {}

    // The classic value, or the next zip64 one when it holds the marker;
    // false when the field has none left.
    bool resolve(uint64_t classic, uint64_t marker, uint64_t& value, std::size_t width = 8) {
        if (classic != marker) {
            value = classic;
            return true;
        }
        if (field_.size() - used_ < width) return false;
        value = width == 8 ? get64(&field_[used_]) : get32(&field_[used_]);
        used_ += width;
        return true;
    }

private:
    std::span<const uint8_t> field_;
    std::size_t used_ = 0;
};

struct CentralEntry {
    std::string name;
    uint16_t version_needed = 0;
    uint16_t flags = 0;
    uint16_t header_method = 0;  // kMethodAes for an AES entry
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint64_t offset = 0;
    std::optional<std::vector<uint8_t>> aes;
    std::optional<std::vector<uint8_t>> timestamp;  // its first kTimestampCompared bytes
};

std::optional<std::vector<uint8_t>> copy_field(std::optional<std::span<const uint8_t>> field, std::size_t at_most) {
    if (!field) return std::nullopt;
    return std::vector<uint8_t>(field->begin(), field->begin() + std::min(at_most, field->size()));
}

bool same_field(const std::optional<std::vector<uint8_t>>& kept, std::optional<std::span<const uint8_t>> field,
                std::size_t at_most) {
    const auto other = copy_field(field, at_most);
    return kept == other;
}

// Traditional decryption: the key stream byte of the keys as they stand,
// then the keys advance with the plain byte, as the writer enciphered.
void decipher(EntryProducer& keys, uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto plain = static_cast<uint8_t>(bytes[i] ^ key_stream_byte(keys));
        advance_keys(keys, plain);
        bytes[i] = plain;
    }
}

struct Directory {
    uint64_t entries = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    // Where the central directory must end: the zip64 end record, or the
    // end record.
    uint64_t end = 0;
};

bool abort_requested(const CheckRequest& request) {
    return request.abort != nullptr && request.abort->load(std::memory_order_relaxed);
}

// A read that came back short: the file ended, or the system failed.
CheckResult short_read(const BlockReader& reader, std::string entry) {
    if (reader.failed()) return {CheckOutcome::unreadable, std::move(entry), problem::kCannotRead};
    return damaged(std::move(entry), problem::kEndsEarly);
}

// The end records and the central directory, header by header, on the
// calling thread; and whether the headers name the entries the run added.
class DirectoryWalker {
public:
    DirectoryWalker(platform::Platform& os, platform::FileHandle file, uint64_t size, const CheckRequest& request)
        : request_(request), size_(size), reader_(os, file, size) {}

    const Directory& directory() const { return directory_; }

    Stop find_directory() {
        if (size_ < kEndRecordSize) return damaged({}, problem::kEndsEarly);
        // The end record ends the file, unless an archive comment follows it.
        const uint64_t tail_size = std::min<uint64_t>(size_, kEndRecordSize + kMaxCommentLength);
        std::vector<uint8_t> tail(tail_size);
        if (!reader_.read(size_ - tail_size, tail.data(), tail.size())) return short_read(reader_, {});
        std::optional<std::size_t> found;
        for (std::size_t p = tail.size() - kEndRecordSize + 1; p-- > 0;) {
            if (get32(&tail[p]) == kEndSignature && get16(&tail[p + 20]) == tail.size() - kEndRecordSize - p) {
                found = p;
                break;
            }
        }
        if (!found) {
            // The last bytes still look like an end record without a comment,
            // its signature aside: the record was damaged, not cut off.
            const uint8_t* last = &tail[tail.size() - kEndRecordSize];
            const bool looks_like_end = get32(last + 4) == 0 && get16(last + 8) == get16(last + 10) && get16(last + 20) == 0;
            return damaged({}, looks_like_end ? problem::kEndRecord : problem::kEndsEarly);
        }
        const uint8_t* end = &tail[*found];
        const uint64_t end_offset = size_ - tail.size() + *found;
        if (get16(end + 4) != 0 || get16(end + 6) != 0 || get16(end + 8) != get16(end + 10)) {
            return damaged({}, problem::kEndRecord);
        }
        const uint32_t count16 = get16(end + 10);
        const uint32_t size32 = get32(end + 12);
        const uint32_t offset32 = get32(end + 16);
        directory_ = {count16, offset32, size32, end_offset};

        uint8_t locator[kZip64LocatorSize];
        const bool has_locator = end_offset >= kZip64LocatorSize &&
                                 reader_.read(end_offset - kZip64LocatorSize, locator, sizeof locator) &&
                                 get32(locator) == kZip64LocatorSignature;
        if (reader_.failed()) return short_read(reader_, {});
        if (has_locator) {
            const uint64_t locator_offset = end_offset - kZip64LocatorSize;
            const uint64_t record_offset = get64(locator + 8);
            uint8_t record[kZip64EndRecordSize];
            if (get32(locator + 4) != 0 || get32(locator + 16) != 1 || record_offset > locator_offset ||
                locator_offset - record_offset < kZip64EndRecordSize) {
                return damaged({}, problem::kEndRecord);
            }
            if (!reader_.read(record_offset, record, sizeof record)) return short_read(reader_, {});
            const uint64_t record_size = get64(record + 4);
            if (get32(record) != kZip64EndSignature || record_size < kZip64EndFixedSize ||
                record_size != locator_offset - record_offset - 12 || get32(record + 16) != 0 ||
                get32(record + 20) != 0 || get64(record + 24) != get64(record + 32)) {
                return damaged({}, problem::kEndRecord);
            }
            const Directory zip64{get64(record + 32), get64(record + 48), get64(record + 40), record_offset};
            // Classic fields hold the marker or the same value.
            if ((count16 != kMarker16 && count16 != zip64.entries) || (size32 != kMarker32 && size32 != zip64.size) ||
                (offset32 != kMarker32 && offset32 != zip64.offset)) {
                return damaged({}, problem::kEndRecord);
            }
            directory_ = zip64;
        } else if (count16 == kMarker16 || size32 == kMarker32 || offset32 == kMarker32) {
            return damaged({}, problem::kEndRecord);
        }
        if (directory_.offset > directory_.end || directory_.end - directory_.offset != directory_.size ||
            directory_.size / kCentralHeaderFixedSize < directory_.entries) {
            return damaged({}, problem::kEndRecord);
        }
        cursor_ = directory_.offset;
        return {};
    }

    // The index-th central header, which must name the index-th entry added.
    Stop next(uint64_t index, CentralEntry& c) {
        if (Stop stop = read_central(cursor_, index, c)) return stop;
        return check_name(index, c.name);
    }

    // After the last header: the directory ends where the end records say,
    // and no entry that the run added is left.
    Stop finish() {
        if (cursor_ != directory_.end) return damaged({}, problem::kEndRecord);
        if (directory_.entries < request_.names.size()) {
            return damaged(expected_name(directory_.entries), problem::kMissing);
        }
        return {};
    }

private:
    // The name the writer stored for the index-th name asked for.
    std::string expected_name(uint64_t index) const {
        const std::string& given = request_.names[index];
        EntryRecord record;
        return name_entry(given.c_str(), record) == RESULT_OK ? record.name : given;
    }

    Stop read_central(uint64_t& cursor, uint64_t index, CentralEntry& c) {
        const auto label = [&] { return index < request_.names.size() ? expected_name(index) : c.name; };
        uint8_t h[kCentralHeaderFixedSize];
        if (directory_.end - cursor < sizeof h) return damaged(label(), problem::kDirectory);
        if (!reader_.read(cursor, h, sizeof h)) return short_read(reader_, label());
        if (get32(h) != kCentralSignature) return damaged(label(), problem::kDirectory);
        const uint16_t name_length = get16(h + 28), extra_length = get16(h + 30), comment_length = get16(h + 32);
        if (directory_.end - cursor - sizeof h < static_cast<uint64_t>(name_length) + extra_length + comment_length) {
            return damaged(label(), problem::kDirectory);
        }
        header_.resize(name_length + extra_length);
        if (!reader_.read(cursor + sizeof h, header_.data(), header_.size())) return short_read(reader_, label());
        c.name.assign(reinterpret_cast<const char*>(header_.data()), name_length);
        c.version_needed = get16(h + 6);
        c.flags = get16(h + 8);
        c.header_method = get16(h + 10);
        c.time = get16(h + 12);
        c.date = get16(h + 14);
        c.crc = get32(h + 16);
        const ExtraFields extra = parse_extra(std::span<const uint8_t>(header_).subspan(name_length));
        Zip64Values zip64(extra.zip64);
        uint64_t disk = 0;
        if (!extra.well_formed || !zip64.resolve(get32(h + 24), kMarker32, c.uncompressed) ||
            !zip64.resolve(get32(h + 20), kMarker32, c.compressed) ||
            !zip64.resolve(get32(h + 42), kMarker32, c.offset) || !zip64.resolve(get16(h + 34), kMarker16, disk, 4) ||
            disk != 0 || (extra.aes && extra.aes->size() != kAesFieldSize)) {
            return damaged(label(), problem::kDirectory);
        }
        c.aes = copy_field(extra.aes, kAesFieldSize);
        c.timestamp = copy_field(extra.timestamp, kTimestampCompared);
        cursor += sizeof h + name_length + extra_length + comment_length;
        return {};
    }

    // Whether one of the central headers after the current one has this
    // name; false, too, when they cannot be read.
    bool directory_holds(const std::string& name, uint64_t index) {
        uint64_t cursor = cursor_;
        for (uint64_t i = index + 1; i < directory_.entries; ++i) {
            CentralEntry c;
            if (read_central(cursor, request_.names.size(), c)) return false;
            if (c.name == name) return true;
        }
        return false;
    }

    // When the index-th header does not name the index-th entry added: which
    // entry went wrong, and how.
    Stop check_name(uint64_t index, const std::string& name) {
        if (index >= request_.names.size()) return damaged(name, problem::kNotAdded);
        const std::string expected = expected_name(index);
        if (name == expected) return {};
        bool found_is_expected_later = false;
        for (uint64_t k = index + 1; k < request_.names.size() && !found_is_expected_later; ++k) {
            found_is_expected_later = expected_name(k) == name;
        }
        const bool expected_is_later = directory_holds(expected, index);
        if (found_is_expected_later && expected_is_later) return damaged(expected, problem::kOutOfOrder);
        if (found_is_expected_later) return damaged(expected, problem::kMissing);
        if (expected_is_later) return damaged(name, problem::kNotAdded);
        return damaged(expected, problem::kRenamed);
    }

    const CheckRequest& request_;
    uint64_t size_;
    BlockReader reader_;
    Directory directory_;
    uint64_t cursor_ = 0;
    // A header's name and extra fields.
    std::vector<uint8_t> header_;
};

// Hears how many of the archive's bytes were checked, as they are.
using CheckedBytes = std::function<void(uint64_t count)>;

// One entry at a time, from its local header to its last byte; one per
// thread that checks entries.
class EntryChecker {
public:
    EntryChecker(platform::Platform& os, platform::FileHandle file, uint64_t size, const CheckRequest& request,
                 uint64_t directory_offset)
        : request_(request), directory_offset_(directory_offset), reader_(os, file, size), inflated_(kInflateChunk) {
        if (!request.password.empty()) password_ = request.password;
    }

    ~EntryChecker() {
        if (inflate_ready_) inflateEnd(&z_);
    }

    EntryChecker(const EntryChecker&) = delete;
    EntryChecker& operator=(const EntryChecker&) = delete;

    Stop check(const CentralEntry& c, const CheckedBytes& checked) {
        const bool encrypted = (c.flags & kFlagEncrypted) != 0;
        const bool aes = c.header_method == kMethodAes;
        const bool wants_encryption = password_.has_value();
        const bool wants_aes = wants_encryption && request_.encryption == Encryption::aes256;
        if (encrypted != wants_encryption || aes != wants_aes) return damaged(c.name, problem::kEncryption);
        uint16_t method = c.header_method;
        bool checksum_kept = true;
        if (aes) {
            if (!c.aes) return damaged(c.name, problem::kDirectory);
            const uint8_t* field = c.aes->data();
            const uint16_t form = get16(field);
            if ((form != 1 && form != 2) || field[2] != 'A' || field[3] != 'E' || field[4] != kAesStrength256) {
                return damaged(c.name, problem::kEncryption);
            }
            method = get16(field + 5);
            // The second form leaves the CRC out; the authentication code
            // checks the entry instead.
            checksum_kept = form == 1;
        }
        if (method != kMethodStored && method != kMethodDeflated) return damaged(c.name, problem::kMethod);

        uint64_t data_start = 0;
        bool local_zip64 = false;
        if (Stop stop = check_local_header(c, data_start, local_zip64)) return stop;
        if (data_start > directory_offset_ || directory_offset_ - data_start < c.compressed) {
            return damaged(c.name, problem::kCompressedSize);
        }
        uint64_t end = data_start + c.compressed;
        if ((c.flags & kFlagDataDescriptor) != 0) {
            if (Stop stop = check_descriptor(c, end, local_zip64)) return stop;
        }
        uint64_t data_checked = 0;
        const CheckedBytes data_progress = [&](uint64_t count) {
            data_checked += count;
            checked(count);
        };
        if (Stop stop = check_data(c, data_start, method, checksum_kept, data_progress)) return stop;
        // The headers and what encryption adds count once the entry is done.
        end = std::max(end, descriptor_end_);
        checked(end - c.offset - data_checked);
        return {};
    }

private:
    Stop check_local_header(const CentralEntry& c, uint64_t& data_start, bool& local_zip64) {
        uint8_t h[kLocalHeaderFixedSize];
        if (c.offset >= directory_offset_) return damaged(c.name, problem::kLocalHeader);
        if (!reader_.read(c.offset, h, sizeof h)) return short_read(reader_, c.name);
        if (get32(h) != kLocalSignature) return damaged(c.name, problem::kLocalHeader);
        const uint16_t name_length = get16(h + 26), extra_length = get16(h + 28);
        header_.resize(name_length + extra_length);
        if (!reader_.read(c.offset + sizeof h, header_.data(), header_.size())) return short_read(reader_, c.name);
        const ExtraFields extra = parse_extra(std::span<const uint8_t>(header_).subspan(name_length));
        if (!extra.well_formed) return damaged(c.name, problem::kLocalHeader);
        local_zip64 = extra.zip64.has_value();
        bool same = get16(h + 4) == c.version_needed && get16(h + 6) == c.flags && get16(h + 8) == c.header_method &&
                    get16(h + 10) == c.time && get16(h + 12) == c.date &&
                    std::string_view(reinterpret_cast<const char*>(header_.data()), name_length) == c.name &&
                    same_field(c.aes, extra.aes, kAesFieldSize) &&
                    same_field(c.timestamp, extra.timestamp, kTimestampCompared);
        // With a data descriptor, the local CRC and sizes were written before
        // the data and are provisional; the descriptor holds the real ones.
        if (same && (c.flags & kFlagDataDescriptor) == 0) {
            Zip64Values zip64(extra.zip64);
            uint64_t uncompressed = 0, compressed = 0;
            if (!zip64.resolve(get32(h + 22), kMarker32, uncompressed) ||
                !zip64.resolve(get32(h + 18), kMarker32, compressed)) {
                return damaged(c.name, problem::kLocalHeader);
            }
            same = get32(h + 14) == c.crc && uncompressed == c.uncompressed && compressed == c.compressed;
        }
        if (!same) return damaged(c.name, problem::kLocalDiffers);
        data_start = c.offset + sizeof h + name_length + extra_length;
        descriptor_end_ = 0;
        return {};
    }

    Stop check_descriptor(const CentralEntry& c, uint64_t at, bool local_zip64) {
        // 8-byte sizes when the local header has a zip64 field; the
        // signature is optional for readers, though the writer always puts it.
        const std::size_t fields = local_zip64 ? 20 : 12;
        uint8_t d[4 + 20];
        const std::size_t available = static_cast<std::size_t>(std::min<uint64_t>(sizeof d, directory_offset_ - at));
        if (!reader_.read(at, d, available)) return short_read(reader_, c.name);
        const std::size_t skip = available >= 4 && get32(d) == kDescriptorSignature ? 4 : 0;
        if (available < skip + fields) return damaged(c.name, problem::kDescriptor);
        const uint8_t* f = d + skip;
        const uint64_t compressed = local_zip64 ? get64(f + 4) : get32(f + 4);
        const uint64_t uncompressed = local_zip64 ? get64(f + 12) : get32(f + 8);
        if (get32(f) != c.crc || compressed != c.compressed || uncompressed != c.uncompressed) {
            return damaged(c.name, problem::kDescriptor);
        }
        descriptor_end_ = at + skip + fields;
        return {};
    }

    // Feeds compressed bytes to zlib and takes the CRC of what comes out;
    // null while all is well, else the problem.
    const char* inflate_part(const uint8_t* bytes, std::size_t count, uint32_t& crc, uint64_t& produced,
                             bool& ended) {
        if (ended) return problem::kCompressedSize;  // bytes after the stream's end
        z_.next_in = const_cast<Bytef*>(bytes);
        z_.avail_in = static_cast<uInt>(count);
        for (;;) {
            z_.next_out = inflated_.data();
            z_.avail_out = static_cast<uInt>(inflated_.size());
            const int status = inflate(&z_, Z_NO_FLUSH);
            const std::size_t out = inflated_.size() - z_.avail_out;
            crc = crc32_extend(crc, inflated_.data(), out);
            produced += out;
            if (status == Z_STREAM_END) {
                ended = true;
                return z_.avail_in == 0 ? nullptr : problem::kCompressedSize;
            }
            if (status == Z_BUF_ERROR) return nullptr;  // wants more input
            if (status != Z_OK) return problem::kCompressed;
            if (z_.avail_in == 0 && z_.avail_out != 0) return nullptr;
        }
    }

    Stop check_data(const CentralEntry& c, uint64_t pos, uint16_t method, bool checksum_kept,
                    const CheckedBytes& checked) {
        const bool encrypted = (c.flags & kFlagEncrypted) != 0;
        const bool aes = encrypted && c.header_method == kMethodAes;
        uint64_t left = c.compressed;
        if (encrypted && !aes) {
            uint8_t header[kEncryptionHeaderSize];
            if (left < sizeof header) return damaged(c.name, problem::kCompressedSize);
            if (!reader_.read(pos, header, sizeof header)) return short_read(reader_, c.name);
            if (!zip_keys_) zip_keys_ = std::make_unique<EntryProducer>();
            zip_keys_->password = &password_;
            init_keys(*zip_keys_);
            decipher(*zip_keys_, header, sizeof header);
            // The check byte: the time's high byte when a descriptor
            // follows, the CRC's otherwise.
            const auto check = static_cast<uint8_t>((c.flags & kFlagDataDescriptor) != 0 ? c.time >> 8 : c.crc >> 24);
            if (header[kEncryptionHeaderSize - 1] != check) return damaged(c.name, problem::kPasswordCheck);
            pos += sizeof header;
            left -= sizeof header;
        } else if (aes) {
            uint8_t prefix[kAesSaltSize + kAesVerifierSize];
            if (left < sizeof prefix + kAesCodeSize) return damaged(c.name, problem::kCompressedSize);
            if (!reader_.read(pos, prefix, sizeof prefix)) return short_read(reader_, c.name);
            if (!aes_) aes_ = std::make_unique<AesCipher>();
            uint8_t expected[kAesSaltSize + kAesVerifierSize];
            if (!aes_->begin(*password_, prefix, expected)) {
                return CheckResult{CheckOutcome::unreadable, c.name, problem::kCryptoFailed};
            }
            if (std::memcmp(expected + kAesSaltSize, prefix + kAesSaltSize, kAesVerifierSize) != 0) {
                return damaged(c.name, problem::kAesVerifier);
            }
            pos += sizeof prefix;
            left -= sizeof prefix + kAesCodeSize;
        }
        if (encrypted && scratch_.empty()) scratch_.resize(kCipherChunk);
        if (method == kMethodDeflated) {
            const int status = inflate_ready_ ? inflateReset(&z_) : inflateInit2(&z_, -MAX_WBITS);
            if (status != Z_OK) return CheckResult{CheckOutcome::unreadable, c.name, problem::kCannotRead};
            inflate_ready_ = true;
        }

        uint32_t crc = 0;
        uint64_t produced = 0;
        bool ended = false;
        // The first problem in the data; with AES the rest is still read,
        // as a wrong authentication code says more about the damage.
        const char* bad = nullptr;
        while (left > 0) {
            if (abort_requested(request_)) return CheckResult{CheckOutcome::aborted, {}, {}};
            const std::span<const uint8_t> part =
                reader_.view(pos, encrypted ? std::min<uint64_t>(left, kCipherChunk) : left);
            if (part.empty()) return short_read(reader_, c.name);
            const uint8_t* bytes = part.data();
            if (encrypted) {
                std::memcpy(scratch_.data(), part.data(), part.size());
                if (aes) {
                    if (!aes_->decrypt(scratch_.data(), part.size())) {
                        return CheckResult{CheckOutcome::unreadable, c.name, problem::kCryptoFailed};
                    }
                } else {
                    decipher(*zip_keys_, scratch_.data(), part.size());
                }
                bytes = scratch_.data();
            }
            if (bad == nullptr) {
                if (method == kMethodDeflated) {
                    bad = inflate_part(bytes, part.size(), crc, produced, ended);
                } else {
                    crc = crc32_extend(crc, bytes, part.size());
                    produced += part.size();
                }
                if (bad != nullptr && !aes) return damaged(c.name, bad);
            }
            pos += part.size();
            left -= part.size();
            checked(part.size());
        }
        if (aes) {
            uint8_t stored_code[kAesCodeSize], code[kAesCodeSize];
            if (!reader_.read(pos, stored_code, sizeof stored_code)) return short_read(reader_, c.name);
            if (!aes_->finish(code)) return CheckResult{CheckOutcome::unreadable, c.name, problem::kCryptoFailed};
            if (std::memcmp(code, stored_code, sizeof code) != 0) return damaged(c.name, problem::kAesCode);
        }
        if (bad != nullptr) return damaged(c.name, bad);
        if (method == kMethodDeflated && !ended) return damaged(c.name, problem::kCompressedSize);
        if (produced != c.uncompressed) return damaged(c.name, problem::kSize);
        if (checksum_kept && crc != c.crc) return damaged(c.name, problem::kChecksum);
        return {};
    }

    const CheckRequest& request_;
    uint64_t directory_offset_;
    BlockReader reader_;
    std::optional<std::string> password_;
    // A header's name and extra fields.
    std::vector<uint8_t> header_;
    // Where the entry's data descriptor ends; 0 without one.
    uint64_t descriptor_end_ = 0;
    z_stream z_{};
    bool inflate_ready_ = false;
    std::vector<uint8_t> inflated_;
    std::vector<uint8_t> scratch_;
    std::unique_ptr<EntryProducer> zip_keys_;
    std::unique_ptr<AesCipher> aes_;
};

// Reports progress on the calling thread: at the start, every
// kProgressStep bytes or so, and at the end.
class ProgressReport {
public:
    ProgressReport(const CheckRequest& request, uint64_t total) : request_(request), total_(total) {
        if (request_.progress) request_.progress(0, total_);
    }
    void at(uint64_t done) {
        if (!due(done)) return;
        reported_ = done;
        request_.progress(done, total_);
    }
    // Once Abort is pressed, the check reports nothing more.
    bool due(uint64_t done) const {
        return request_.progress && done - reported_ >= kProgressStep && !abort_requested(request_);
    }
    void finish() {
        if (request_.progress && reported_ != total_) request_.progress(total_, total_);
    }

private:
    const CheckRequest& request_;
    uint64_t total_;
    uint64_t reported_ = 0;
};

CheckResult check_one_by_one(DirectoryWalker& walker, EntryChecker& checker, const CheckRequest& request) {
    ProgressReport progress(request, walker.directory().offset);
    uint64_t done = 0;
    const CheckedBytes checked = [&](uint64_t count) {
        done += count;
        progress.at(done);
    };
    for (uint64_t index = 0; index < walker.directory().entries; ++index) {
        if (abort_requested(request)) return {CheckOutcome::aborted, {}, {}};
        CentralEntry entry;
        if (Stop stop = walker.next(index, entry)) return *stop;
        if (Stop stop = checker.check(entry, checked)) return *stop;
    }
    if (Stop stop = walker.finish()) return *stop;
    progress.finish();
    return {};
}

// Entries in order, handed to the checking threads a run of neighbours at a
// time, so that each thread reads its own stretch of the file.
struct Batch {
    std::vector<std::pair<uint64_t, CentralEntry>> entries;
    uint64_t bytes = 0;
};
constexpr uint64_t kBatchBytes = 1u << 20;
constexpr std::size_t kBatchEntries = 256;
// Limits the threads, and with them the memory that their buffers take.
constexpr unsigned kMaxThreads = 16;

// What the directory walker and the checking threads share.
class Dispatch {
public:
    Dispatch(const CheckRequest& request, unsigned threads, uint64_t total)
        : limit_(2 * threads), progress_(request, total) {}

    // Waits for room, reporting progress meanwhile; false once the check
    // has ended early.
    bool submit(Batch&& batch) {
        std::unique_lock lock(mutex_);
        wait(lock, [&] { return queue_.size() < limit_ || ended_early(); });
        if (ended_early()) return false;
        queue_.push_back(std::move(batch));
        wake_workers_.notify_one();
        return true;
    }

    // The calling thread has handed out everything; waits until the threads
    // are done with it, reporting progress meanwhile.
    void close_and_wait() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        wake_workers_.notify_all();
        wait(lock, [&] { return queue_.empty() && busy_ == 0; });
    }

    // The next batch for a checking thread; false when there is none left.
    bool take(Batch& batch) {
        std::unique_lock lock(mutex_);
        wake_workers_.wait(lock, [&] { return !queue_.empty() || closed_ || ended_early(); });
        if (queue_.empty() || ended_early()) {
            // What is still queued goes unchecked.
            queue_.clear();
            wake_main_.notify_all();
            return false;
        }
        batch = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        wake_main_.notify_all();
        return true;
    }

    void batch_done() {
        const std::lock_guard lock(mutex_);
        --busy_;
        wake_main_.notify_all();
    }

    // Entries after a bad one need no check: only an earlier one could
    // still be reported instead.
    bool worth_checking(uint64_t index) const { return index < first_bad_.load() && !aborted_.load(); }

    void fail(uint64_t index, const CheckResult& result) {
        const std::lock_guard lock(mutex_);
        if (result.outcome == CheckOutcome::aborted) {
            aborted_ = true;
        } else if (index < first_bad_.load()) {
            first_bad_ = index;
            bad_ = result;
        }
        wake_main_.notify_all();
        wake_workers_.notify_all();
    }

    void checked(uint64_t count) {
        const uint64_t done = done_.fetch_add(count) + count;
        // Wakes the calling thread about once per step, to report.
        if (done / kProgressStep != (done - count) / kProgressStep) {
            const std::lock_guard lock(mutex_);
            wake_main_.notify_all();
        }
    }

    CheckResult result() {
        if (aborted_) return {CheckOutcome::aborted, {}, {}};
        if (first_bad_ != kNone) return bad_;
        progress_.finish();
        return {};
    }

private:
    static constexpr uint64_t kNone = ~uint64_t{0};

    bool ended_early() const { return first_bad_.load() != kNone || aborted_.load(); }

    template <typename Ready>
    void wait(std::unique_lock<std::mutex>& lock, Ready ready) {
        for (;;) {
            wake_main_.wait(lock, [&] { return ready() || progress_.due(done_.load()); });
            if (progress_.due(done_.load())) {
                lock.unlock();
                progress_.at(done_.load());
                lock.lock();
                continue;
            }
            return;
        }
    }

    const std::size_t limit_;
    ProgressReport progress_;
    std::mutex mutex_;
    std::condition_variable wake_main_;
    std::condition_variable wake_workers_;
    std::deque<Batch> queue_;
    bool closed_ = false;
    unsigned busy_ = 0;
    std::atomic<uint64_t> first_bad_{kNone};
    std::atomic<bool> aborted_{false};
    CheckResult bad_;
    std::atomic<uint64_t> done_{0};
};

CheckResult check_side_by_side(DirectoryWalker& walker, platform::Platform& os, platform::FileHandle file,
                               uint64_t size, const CheckRequest& request, unsigned threads) {
    const Directory& directory = walker.directory();
    Dispatch dispatch(request, threads, directory.offset);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            EntryChecker checker(os, file, size, request, directory.offset);
            const CheckedBytes checked = [&](uint64_t count) { dispatch.checked(count); };
            Batch batch;
            while (dispatch.take(batch)) {
                for (const auto& [index, entry] : batch.entries) {
                    if (abort_requested(request)) {
                        dispatch.fail(index, {CheckOutcome::aborted, {}, {}});
                        break;
                    }
                    if (!dispatch.worth_checking(index)) break;
                    if (Stop stop = checker.check(entry, checked)) {
                        dispatch.fail(index, *stop);
                        break;
                    }
                }
                dispatch.batch_done();
            }
        });
    }
    Batch batch;
    bool handing_out = true;
    for (uint64_t index = 0; index < directory.entries && handing_out; ++index) {
        if (abort_requested(request)) {
            dispatch.fail(index, {CheckOutcome::aborted, {}, {}});
            break;
        }
        CentralEntry entry;
        if (Stop stop = walker.next(index, entry)) {
            dispatch.fail(index, *stop);
            break;
        }
        batch.bytes += entry.compressed + entry.name.size();
        batch.entries.emplace_back(index, std::move(entry));
        if (batch.bytes >= kBatchBytes || batch.entries.size() >= kBatchEntries) {
            handing_out = dispatch.submit(std::move(batch));
            batch = {};
        }
    }
    if (handing_out && !batch.entries.empty()) handing_out = dispatch.submit(std::move(batch));
    if (handing_out) {
        if (Stop stop = walker.finish()) dispatch.fail(directory.entries, *stop);
    }
    dispatch.close_and_wait();
    for (std::thread& worker : workers) worker.join();
    return dispatch.result();
}

}  // namespace

CheckResult check_archive(const CheckRequest& request) {
    platform::Platform& os = platform::current();
    const platform::FileHandle file = os.open_archive_for_check(request.path);
    if (file == platform::kNoFile) return {CheckOutcome::unreadable, {}, problem::kCannotOpen};
    CheckResult result;
    platform::FileInfo info;
    if (!os.query_file(file, request.path, info)) {
        result = {CheckOutcome::unreadable, {}, problem::kCannotRead};
    } else {
        DirectoryWalker walker(os, file, info.size, request);
        if (Stop stop = walker.find_directory()) {
            result = *stop;
        } else {
            const unsigned machine = std::max(1u, std::thread::hardware_concurrency());
            const unsigned threads = std::min<unsigned>({request.threads != 0 ? request.threads : machine, kMaxThreads});
            if (threads <= 1 || walker.directory().entries < 2) {
                EntryChecker checker(os, file, info.size, request, walker.directory().offset);
                result = check_one_by_one(walker, checker, request);
            } else {
                result = check_side_by_side(walker, os, file, info.size, request, threads);
            }
        }
    }
    os.close_file(file);
    return result;
}

}  // namespace tovik
