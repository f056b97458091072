// The walk from the end of the archive to its central directory, and through
// it header by header, checking that the headers name the entries the run
// added, in order.
#include <algorithm>

#include "reader/src/archive_check_internal.h"
#include "zip/bytes.h"

namespace tovik::check {

namespace {

namespace problem = check_problem;

// With the 12 bytes of signature and size field before it, this makes up the fixed record that
// find_directory reads; a longer record is allowed.
constexpr uint64_t kZip64EndFixedSize = 44;  // what follows its size field, at least

}  // namespace

DirectoryWalker::DirectoryWalker(platform::Files& os, platform::FileHandle file, uint64_t size,
                                 const CheckRequest& request)
    : request_(request), size_(size), reader_(os, file, size) {}

Stop DirectoryWalker::find_directory() {
    if (size_ < kEndRecordSize) return damaged({}, problem::kEndsEarly);
    // The end record ends the file, unless an archive comment follows it.
    const uint64_t tail_size = std::min<uint64_t>(size_, kEndRecordSize + kMaxCommentLength);
    std::vector<uint8_t> tail(tail_size);
    if (!reader_.read(size_ - tail_size, tail.data(), tail.size())) return short_read(reader_, {});
    std::optional<std::size_t> found;
    for (std::size_t p = tail.size() - kEndRecordSize + 1; p-- > 0;) {
        if (get32(&tail[p]) == kEndRecordSignature && get16(&tail[p + 20]) == tail.size() - kEndRecordSize - p) {
            found = p;
            break;
        }
    }
    if (!found) {
        // The last bytes still look like an end record without a comment,
        // its signature aside: the record was damaged, not cut off.
        const uint8_t* last = &tail[tail.size() - kEndRecordSize];
        const bool looks_like_end = get32(last + 4) == 0 && get16(last + 8) == get16(last + 10) &&
                                    get16(last + 20) == 0;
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
        if (get32(record) != kZip64EndRecordSignature || record_size < kZip64EndFixedSize ||
            record_size != locator_offset - record_offset - 12 || get32(record + 16) != 0 || get32(record + 20) != 0 ||
            get64(record + 24) != get64(record + 32)) {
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

// read_central moves cursor_ past this header before check_name runs, and directory_holds relies
// on that to start its search at the following one.
Stop DirectoryWalker::next(uint64_t index, CentralHeaderRead& c) {
    if (Stop stop = read_central(cursor_, index, c)) return stop;
    if (Stop stop = check_name(index, c.name)) return stop;
    // No reader checks these against anything: a damaged byte would restore
    // another type or mode of file, or read the mode as another system's.
    const std::optional<uint32_t> written = request_.names.external_attributes(index);
    if (c.version_made_by != kVersionMadeBy || c.internal_attributes != 0 ||
        (written && *written != c.external_attributes)) {
        return damaged(c.name, problem::kAttributes);
    }
    return {};
}

// An index past the last name makes a problem carry the header's own name instead of an expected
// one.
Stop DirectoryWalker::next_any(CentralHeaderRead& c) { return read_central(cursor_, request_.names.size(), c); }

Stop DirectoryWalker::finish() {
    if (cursor_ != directory_.end) return damaged({}, problem::kEndRecord);
    if (directory_.entries < request_.names.size()) {
        return damaged(request_.names[directory_.entries], problem::kMissing);
    }
    return {};
}

// `name_and_extra` must hold at least the name length given in `h`, or subspan would reach past
// its end. On false, `c` is already partly filled.
bool parse_central_header(const uint8_t* h, std::span<const uint8_t> name_and_extra, CentralHeaderRead& c) {
    const uint16_t name_length = get16(h + 28);
    c.name.assign(reinterpret_cast<const char*>(name_and_extra.data()), name_length);
    c.version_made_by = get16(h + 4);
    c.version_needed = get16(h + 6);
    c.internal_attributes = get16(h + 36);
    c.external_attributes = get32(h + 38);
    c.flags = get16(h + 8);
    c.header_method = get16(h + 10);
    c.time = get16(h + 12);
    c.date = get16(h + 14);
    c.crc = get32(h + 16);
    const ExtraFields extra = parse_extra(name_and_extra.subspan(name_length));
    Zip64Values zip64(extra.zip64);
    // The order of the calls below matters: a zip64 field holds values only for classic fields
    // with the marker, in the order uncompressed size, compressed size, offset, disk. When just
    // the offset is marked, the field's first 8 bytes are the offset. The disk takes 4 bytes and
    // must be 0.
    uint64_t disk = 0;
    if (!extra.well_formed || !zip64.resolve(get32(h + 24), kMarker32, c.uncompressed) ||
        !zip64.resolve(get32(h + 20), kMarker32, c.compressed) || !zip64.resolve(get32(h + 42), kMarker32, c.offset) ||
        !zip64.resolve(get16(h + 34), kMarker16, disk, 4) || disk != 0 ||
        (extra.aes && extra.aes->size() != kAesFieldSize)) {
        return false;
    }
    c.aes = copy_field(extra.aes, kAesFieldSize);
    c.timestamp = copy_field(extra.timestamp, kTimestampCompared);
    return true;
}

Stop DirectoryWalker::read_central(uint64_t& cursor, uint64_t index, CentralHeaderRead& c) {
    const auto label = [&] { return index < request_.names.size() ? request_.names[index] : c.name; };
    uint8_t h[kCentralHeaderFixedSize];
    if (directory_.end - cursor < sizeof h) return damaged(label(), problem::kDirectory);
    if (!reader_.read(cursor, h, sizeof h)) return short_read(reader_, label());
    if (get32(h) != kCentralHeaderSignature) return damaged(label(), problem::kDirectory);
    const uint16_t name_length = get16(h + 28), extra_length = get16(h + 30), comment_length = get16(h + 32);
    if (directory_.end - cursor - sizeof h < static_cast<uint64_t>(name_length) + extra_length + comment_length) {
        return damaged(label(), problem::kDirectory);
    }
    header_.resize(name_length + extra_length);
    if (!reader_.read(cursor + sizeof h, header_.data(), header_.size())) return short_read(reader_, label());
    if (!parse_central_header(h, header_, c)) return damaged(label(), problem::kDirectory);
    cursor += sizeof h + name_length + extra_length + comment_length;
    return {};
}

// Searches with its own copy of the cursor, so the walk itself does not move, though header_ is
// overwritten. It may read the rest of the directory, which is why it runs only once a name is
// wrong.
bool DirectoryWalker::directory_holds(const std::string& name, uint64_t index) {
    uint64_t cursor = cursor_;
    for (uint64_t i = index + 1; i < directory_.entries; ++i) {
        CentralHeaderRead c;
        if (read_central(cursor, request_.names.size(), c)) return false;
        if (c.name == name) return true;
    }
    return false;
}

Stop DirectoryWalker::check_name(uint64_t index, const std::string& name) {
    if (index >= request_.names.size()) return damaged(name, problem::kNotAdded);
    const std::string expected = request_.names[index];
    if (name == expected) return {};
    bool found_is_expected_later = false;
    for (uint64_t k = index + 1; k < request_.names.size() && !found_is_expected_later; ++k) {
        found_is_expected_later = request_.names[k] == name;
    }
    const bool expected_is_later = directory_holds(expected, index);
    if (found_is_expected_later && expected_is_later) return damaged(expected, problem::kOutOfOrder);
    if (found_is_expected_later) return damaged(expected, problem::kMissing);
    if (expected_is_later) return damaged(name, problem::kNotAdded);
    return damaged(expected, problem::kRenamed);
}

}  // namespace tovik::check
