// One entry read back: its local header against its central one, its data
// descriptor, its decryption, zlib's inflate, and its CRC-32 (zlib's too) and
// sizes.
#include <algorithm>
#include <cstring>

#include "reader/src/archive_check_internal.h"
#include "zip/bytes.h"

namespace tovik::check {

namespace {

namespace problem = check_problem;

// Deciphered bytes go through a buffer of this size; inflated ones through
// one small enough to stay in the processor's cache while their CRC is taken.
constexpr std::size_t kCipherChunk = 256 * 1024;
constexpr std::size_t kInflateChunk = 64 * 1024;

// The CRC-32 as zlib computes it: arithmetic apart from the writer's own, so
// that a fault in one is caught by the other, and about three times as fast
// as the writer's on the machines we measured.
uint32_t checked_crc(uint32_t crc, const uint8_t* bytes, std::size_t count) {
    // Starts from 0 and takes the previous result for each further part, so data cut into parts
    // gives the same CRC as data in one piece.
    return static_cast<uint32_t>(crc32_z(crc, bytes, count));
}

}  // namespace

EntryChecker::EntryChecker(platform::Files& os, platform::FileHandle file, uint64_t size, const CheckRequest& request,
                           uint64_t directory_offset)
    : request_(request), directory_offset_(directory_offset), reader_(os, file, size), inflated_(kInflateChunk) {
    if (request.protection && !request.protection->password.empty()) password_ = request.protection->password;
}

EntryChecker::~EntryChecker() {
    if (inflate_ready_) inflateEnd(&z_);
}

// Goes from cheap to costly: encryption and method, local header, bounds, descriptor, then the
// data. Later steps lean on earlier ones, as the descriptor's place and width come from the local
// header.
Stop EntryChecker::check(uint64_t index, const CentralHeaderRead& c, const CheckedBytes& checked) {
    const bool encrypted = (c.flags & kFlagEncrypted) != 0;
    const bool aes = c.header_method == kMethodAes;
    const bool wants_encryption = password_.has_value();
    const bool wants_aes = wants_encryption && request_.protection->encryption == Encryption::aes256;
    // Past this line an encrypted entry implies that password_ is set, which check_data needs when
    // it dereferences it for AES.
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
    // Comparing by subtraction avoids the overflow that data_start plus a huge recorded size could
    // cause. It also ensures that the descriptor starts no later than the directory, as
    // check_descriptor requires.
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
    const auto& taken_over = request_.taken_over;
    // The binary search needs taken_over sorted by index. For an entry found there, check_written
    // compares the stored bytes alone: nothing is deciphered or inflated.
    const auto written = std::lower_bound(taken_over.begin(), taken_over.end(), index,
                                          [](const TakenOverEntry& e, uint64_t i) { return e.index < i; });
    if (written != taken_over.end() && written->index == index) {
        if (Stop stop = check_written(c, data_start, written->written_crc, data_progress)) return stop;
    } else if (Stop stop = check_data(c, data_start, method, checksum_kept, data_progress)) {
        return stop;
    }
    // The headers and what encryption adds count once the entry is done.
    end = std::max(end, descriptor_end_);
    // Brings the entry's total to its full length on the disk. With a 35-byte header and name, 100
    // compressed bytes of which 12 are the encryption header, and a 16-byte descriptor, the length
    // is 151; 88 were reported with the data, so 63 are left.
    checked(end - c.offset - data_checked);
    return {};
}

Stop EntryChecker::extract(const CentralHeaderRead& c, const PlainSink& sink) {
    sink_ = &sink;
    sink_stopped_ = false;
    Stop stop = check(~uint64_t{0}, c, [](uint64_t) {});
    sink_ = nullptr;
    return stop;
}

bool EntryChecker::hand_on(const uint8_t* bytes, std::size_t count) {
    if (sink_ == nullptr || count == 0 || sink_stopped_) return !sink_stopped_;
    sink_stopped_ = !(*sink_)(bytes, count);
    return !sink_stopped_;
}

Stop EntryChecker::check_local_header(const CentralHeaderRead& c, uint64_t& data_start, bool& local_zip64) {
    uint8_t h[kLocalHeaderFixedSize];
    // Entries lie before the central directory, so an offset at or past its start cannot be a
    // local header.
    if (c.offset >= directory_offset_) return damaged(c.name, problem::kLocalHeader);
    if (!reader_.read(c.offset, h, sizeof h)) return short_read(reader_, c.name);
    if (get32(h) != kLocalHeaderSignature) return damaged(c.name, problem::kLocalHeader);
    const uint16_t name_length = get16(h + 26), extra_length = get16(h + 28);
    header_.resize(name_length + extra_length);
    if (!reader_.read(c.offset + sizeof h, header_.data(), header_.size())) return short_read(reader_, c.name);
    const ExtraFields extra = parse_extra(std::span<const uint8_t>(header_).subspan(name_length));
    if (!extra.well_formed) return damaged(c.name, problem::kLocalHeader);
    local_zip64 = extra.zip64.has_value();
    // The flags are compared here too, so the descriptor flag taken from the central header below
    // holds for the local one as well.
    bool same = get16(h + 4) == c.version_needed && get16(h + 6) == c.flags && get16(h + 8) == c.header_method &&
                get16(h + 10) == c.time && get16(h + 12) == c.date &&
                std::string_view(reinterpret_cast<const char*>(header_.data()), name_length) == c.name &&
                same_field(c.aes, extra.aes, kAesFieldSize) &&
                same_field(c.timestamp, extra.timestamp, kTimestampCompared);
    // With a data descriptor, the local CRC and sizes were written before
    // the data and are provisional; the descriptor holds the real ones.
    if (same && (c.flags & kFlagDataDescriptor) == 0) {
        // The uncompressed size is resolved first because a zip64 field stores it first; swapping
        // the calls would swap the values.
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
    // Clears what the previous entry left; check_descriptor runs later and sets it again only if
    // this entry has a descriptor.
    descriptor_end_ = 0;
    return {};
}

Stop EntryChecker::check_descriptor(const CentralHeaderRead& c, uint64_t at, bool local_zip64) {
    // 8-byte sizes when the local header has a zip64 field; the
    // signature is optional for readers, though the writer always puts it.
    const std::size_t fields = local_zip64 ? 20 : 12;
    uint8_t d[4 + 20];
    // Near the directory fewer than 24 bytes may remain. Stopping at its start keeps its bytes
    // from being taken for part of the descriptor.
    const std::size_t available = static_cast<std::size_t>(std::min<uint64_t>(sizeof d, directory_offset_ - at));
    if (!reader_.read(at, d, available)) return short_read(reader_, c.name);
    // The fields after the optional signature are the CRC and two sizes: 4 + 4 + 4 bytes, or 4 + 8
    // + 8 with zip64.
    const std::size_t skip = available >= 4 && get32(d) == kDataDescriptorSignature ? 4 : 0;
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

const char* EntryChecker::inflate_part(const uint8_t* bytes, std::size_t count, uint64_t cap, uint32_t& crc,
                                       uint64_t& produced, bool& ended) {
    if (ended) return problem::kCompressedSize;  // bytes after the stream's end
    z_.next_in = const_cast<Bytef*>(bytes);
    z_.avail_in = static_cast<uInt>(count);
    for (;;) {
        z_.next_out = inflated_.data();
        z_.avail_out = static_cast<uInt>(inflated_.size());
        const int status = inflate(&z_, Z_NO_FLUSH);
        const std::size_t out = inflated_.size() - z_.avail_out;
        const std::size_t kept = static_cast<std::size_t>(std::min<uint64_t>(out, cap - produced));
        crc = checked_crc(crc, inflated_.data(), kept);
        produced += kept;
        if (!hand_on(inflated_.data(), kept)) return nullptr;
        if (kept < out) return problem::kSize;
        if (status == Z_STREAM_END) {
            ended = true;
            return z_.avail_in == 0 ? nullptr : problem::kCompressedSize;
        }
        if (status == Z_BUF_ERROR) return nullptr;  // wants more input
        if (status != Z_OK) return problem::kCompressed;
        if (z_.avail_in == 0 && z_.avail_out != 0) return nullptr;
    }
}

// Sums the bytes as they lie on the disk, with any encryption header, salt and code included, so
// written_crc must cover the same range. It is not the CRC in the headers, which is of the
// original data.
Stop EntryChecker::check_written(const CentralHeaderRead& c, uint64_t pos, uint32_t written_crc,
                                 const CheckedBytes& checked) {
    uint32_t crc = 0;
    for (uint64_t left = c.compressed; left > 0;) {
        if (abort_requested(request_)) return CheckResult{CheckOutcome::aborted, {}, {}};
        const std::span<const uint8_t> part = reader_.view(pos, left);
        if (part.empty()) return short_read(reader_, c.name);
        crc = checked_crc(crc, part.data(), part.size());
        pos += part.size();
        left -= part.size();
        checked(part.size());
    }
    if (crc != written_crc) return damaged(c.name, problem::kCompressed);
    return {};
}

Stop EntryChecker::check_data(const CentralHeaderRead& c, uint64_t pos, uint16_t method, bool checksum_kept,
                              const CheckedBytes& checked) {
    const bool encrypted = (c.flags & kFlagEncrypted) != 0;
    const bool aes = encrypted && c.header_method == kMethodAes;
    uint64_t left = c.compressed;
    if (encrypted && !aes) {
        uint8_t header[kEncryptionHeaderSize];
        if (left < sizeof header) return damaged(c.name, problem::kCompressedSize);
        if (!reader_.read(pos, header, sizeof header)) return short_read(reader_, c.name);
        zip_cipher_.begin(password_ ? std::string_view(*password_) : std::string_view());
        zip_cipher_.decrypt(header, sizeof header);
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
        const std::span<const uint8_t> part = reader_.view(pos,
                                                           encrypted ? std::min<uint64_t>(left, kCipherChunk) : left);
        if (part.empty()) return short_read(reader_, c.name);
        const uint8_t* bytes = part.data();
        if (encrypted) {
            std::memcpy(scratch_.data(), part.data(), part.size());
            if (aes) {
                if (!aes_->decrypt(scratch_.data(), part.size())) {
                    return CheckResult{CheckOutcome::unreadable, c.name, problem::kCryptoFailed};
                }
            } else {
                zip_cipher_.decrypt(scratch_.data(), part.size());
            }
            bytes = scratch_.data();
        }
        if (bad == nullptr) {
            if (method == kMethodDeflated) {
                bad = inflate_part(bytes, part.size(), c.uncompressed, crc, produced, ended);
            } else {
                const auto kept = static_cast<std::size_t>(std::min<uint64_t>(part.size(), c.uncompressed - produced));
                crc = checked_crc(crc, bytes, kept);
                produced += kept;
                if (hand_on(bytes, kept) && kept < part.size()) bad = problem::kSize;
            }
            if (sink_stopped_) return CheckResult{CheckOutcome::aborted, {}, {}};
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

}  // namespace tovik::check
