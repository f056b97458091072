// The archive file read back in aligned blocks, and the header fields that
// the check takes apart.
#include <algorithm>
#include <cstring>

#include "reader/src/archive_check_internal.h"
#include "zip/bytes.h"

namespace tovik::check {

namespace {

namespace problem = check_problem;

}  // namespace

// The bytes start out uninitialised, and must be freed by the aligned operator delete[] with the
// same alignment.
AlignedBuffer aligned_buffer(std::size_t size) {
    return AlignedBuffer(
        static_cast<uint8_t*>(::operator new[](size, std::align_val_t{platform::kCheckReadAlignment})));
}

CheckResult damaged(std::string entry, const char* what) { return {CheckOutcome::damaged, std::move(entry), what}; }

// A null flag means the check cannot be aborted.
bool abort_requested(const CheckRequest& request) {
    return request.abort != nullptr && request.abort->load(std::memory_order_relaxed);
}

// Hands out part of the one block held, so the result may be shorter than max, and loading another
// block overwrites it. Empty means the end, a failed read or a max of zero.
std::span<const uint8_t> BlockReader::view(uint64_t offset, uint64_t max) {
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
        // A read that came back short leaves failed_ unset, so short_read reports an early end,
        // not an unreadable file.
        if (offset - block_start_ >= block_length_) return {};
    }
    const uint64_t at = offset - block_start_;
    return {block_.get() + at, static_cast<std::size_t>(std::min<uint64_t>(max, block_length_ - at))};
}

// Gathers a range that may cross blocks; on false, out may already hold its first part.
bool BlockReader::read(uint64_t offset, uint8_t* out, std::size_t count) {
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

CheckResult short_read(const BlockReader& reader, std::string entry) {
    if (reader.failed()) return {CheckOutcome::unreadable, std::move(entry), problem::kCannotRead};
    return damaged(std::move(entry), problem::kEndsEarly);
}

ExtraFields parse_extra(std::span<const uint8_t> extra) {
    ExtraFields fields;
    for (std::size_t p = 0; p < extra.size();) {
        if (extra.size() - p < 4 || extra.size() - p - 4 < get16(&extra[p + 2])) {
            fields.well_formed = false;
            break;
        }
        const uint16_t tag = get16(&extra[p]);
        const std::span<const uint8_t> data = extra.subspan(p + 4, get16(&extra[p + 2]));
        auto* slot = tag == kZip64ExtraTag  ? &fields.zip64
                     : tag == kAesTag       ? &fields.aes
                     : tag == kTimestampTag ? &fields.timestamp
                                            : nullptr;
        if (slot != nullptr) {
            if (slot->has_value()) fields.well_formed = false;  // twice the same field
            *slot = data;
        }
        p += 4 + data.size();
    }
    return fields;
}

// Only a value whose classic field holds the marker uses up bytes, so calls must follow the order
// in which the values are stored. If the first fits its classic field and the second does not, the
// second takes the first unused bytes.
bool Zip64Values::resolve(uint64_t classic, uint64_t marker, uint64_t& value, std::size_t width) {
    if (classic != marker) {
        value = classic;
        return true;
    }
    if (field_.size() - used_ < width) return false;
    value = width == 8 ? get64(&field_[used_]) : get32(&field_[used_]);
    used_ += width;
    return true;
}

std::optional<std::vector<uint8_t>> copy_field(std::optional<std::span<const uint8_t>> field, std::size_t at_most) {
    if (!field) return std::nullopt;
    return std::vector<uint8_t>(field->begin(), field->begin() + std::min(at_most, field->size()));
}

// What was kept must have been cut to the same at_most, or a longer field would not match itself.
// An absent field equals an absent one, but not an empty one.
bool same_field(const std::optional<std::vector<uint8_t>>& kept, std::optional<std::span<const uint8_t>> field,
                std::size_t at_most) {
    const auto other = copy_field(field, at_most);
    return kept == other;
}

}  // namespace tovik::check
