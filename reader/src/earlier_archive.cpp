// An earlier archive read for the entries a run takes over: its central
// directory made into a small index by name, and each entry read when asked
// for, deciphered, and inflated by zlib beside the file that the writer
// compares it with.
//
// Inflating the entry shows what it holds, but a deflate stream has bits that
// inflating never looks at: the padding after a stored block's header and
// after the last block. A flipped bit there would pass into the new archive
// unseen, and the new archive would no longer be the one compressing the file
// again writes. The compressor writes those bits as zeros; every one of them
// is checked here, and the stream must end exactly where its data ends.
#include "reader/earlier_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "deflate/deflate.h"
#include "reader/src/archive_check_internal.h"
#include "zip/aes_cipher.h"
#include "zip/bytes.h"
#include "zip/record_layout.h"
#include "zip/traditional_cipher.h"

namespace tovik {

namespace {

using check::CentralHeaderRead;

// What the index keeps of an entry whose data may be taken over: 8 bytes,
// the rest read from its central header when a file of its name comes, so
// that the index of the largest backups (300,000 files) takes 2.3 MiB.
struct Slot {
    uint32_t name_hash = 0;
    uint32_t central_at = 0;  // from the directory's start
};

// What reading an entry's data needs of its central header.
struct EntryPlace {
    uint64_t offset = 0;      // of its local header
    uint64_t compressed = 0;  // its data, with what encryption adds
    uint32_t crc = 0;
    uint16_t time = 0;
    uint16_t flags = 0;
};

// Names that share these bits are told apart by their central headers.
uint32_t hash_name(std::string_view name) { return static_cast<uint32_t>(std::hash<std::string_view>{}(name)); }

// The entry's data is read, deciphered and inflated this much at a time.
constexpr uint32_t kReadChunk = 64 * 1024;
// Our writer's local extra fields (timestamp, zip64 sizes, AES) fit in this;
// another's that do not leave what follows them to a second read.
constexpr uint32_t kLocalExtraGuess = 64;
// An entry whose data is no larger comes whole in the read of its local
// header: most files are small, and each read saved is a system call.
constexpr uint32_t kWholeEntryRead = 16 * 1024;

class OldArchive;

class OldEntry final : public EarlierEntry {
public:
    explicit OldEntry(const OldArchive& archive);
    ~OldEntry() override;
    OldEntry(const OldEntry&) = delete;
    OldEntry& operator=(const OldEntry&) = delete;

    bool of(const OldArchive& archive) const { return &archive_ == &archive; }

    // Reads the local header and what precedes the data of the entry at
    // `place`, whatever entry was read before; false when the entry is not
    // named `name`, is not where and as the directory says, or the password
    // does not open it. `size` is the file's, which bounds how many blocks
    // our compressor could have made of it.
    bool open(const EntryPlace& place, std::string_view name, uint64_t size);

    bool read(uint8_t* plain, uint32_t count, DeflatedSink deflated, void* owner) override;
    bool finish(DeflatedSink deflated, void* owner) override;

private:
    // One call of inflate, with more data first when it has none.
    bool advance(DeflatedSink deflated, void* owner);
    // The next piece of the data, deciphered, handed on and given to zlib.
    bool refill(DeflatedSink deflated, void* owner);
    uint8_t last_taken_byte() const;
    // A stored block's header is followed by padding up to a byte's end,
    // which must be zero; true for other blocks.
    bool check_block_header();
    // The archive's bytes at `offset`: from what open read, when it holds
    // them, else read now.
    bool fetch(uint64_t offset, uint8_t* out, uint32_t count) const;

    const OldArchive& archive_;
    EntryPlace slot_;
    uint64_t pos_ = 0;   // the next byte of the data to read
    uint64_t left_ = 0;  // bytes of the data not yet read (AES's code apart)
    // The blocks our compressor could have made of the file's bytes, and
    // how many of them are left.
    uint64_t blocks_left_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    uint8_t previous_last_byte_ = 0;
    z_stream z_{};
    bool z_ready_ = false;
    bool ended_ = false;
    // A block header not yet checked: the bits before it in the last byte
    // taken, and how many there are.
    bool header_pending_ = true;
    uint32_t pending_bits_ = 0;
    unsigned pending_count_ = 0;
    TraditionalCipher zip_cipher_;
    std::unique_ptr<AesCipher> aes_;
    // The local header and what follows it up to the data, or to the
    // entry's end, read in one go.
    std::vector<uint8_t> header_;
};

class OldArchive final : public EarlierArchive {
public:
    OldArchive(platform::Files& os, platform::FileHandle file, const check::Directory& directory, Protection protection,
               bool protected_entries, std::vector<Slot> slots)
        : os_(os),
          file_(file),
          directory_offset_(directory.offset),
          directory_end_(directory.end),
          protection_(std::move(protection)),
          protected_(protected_entries),
          slots_(std::move(slots)) {}
    ~OldArchive() override { os_.close_file(file_); }
    OldArchive(const OldArchive&) = delete;
    OldArchive& operator=(const OldArchive&) = delete;

    std::unique_ptr<EarlierEntry> find(std::string_view stored_name, uint64_t size,
                                       std::unique_ptr<EarlierEntry>& spare) const override;

    // Whether the password opens the entry, as far as its check byte or
    // verifier tells: checked on the first entries when the archive is
    // opened, so that one made with another password is passed over as a
    // whole rather than entry by entry.
    bool opens(const EntryPlace& place, std::string_view name) const { return OldEntry(*this).open(place, name, 0); }

    platform::Files& os() const { return os_; }
    platform::FileHandle file() const { return file_; }
    uint64_t directory_offset() const { return directory_offset_; }
    // Null when the entries are not encrypted.
    const Protection* protection() const { return protected_ ? &protection_ : nullptr; }

private:
    platform::Files& os_;
    platform::FileHandle file_;
    uint64_t directory_offset_;
    uint64_t directory_end_;
    Protection protection_;
    bool protected_;
    // By name_hash.
    std::vector<Slot> slots_;
};

bool read_exactly(const OldArchive& archive, uint64_t offset, uint8_t* out, uint32_t count) {
    return archive.os().read_file_at(archive.file(), offset, out, count) == static_cast<int64_t>(count);
}

OldEntry::OldEntry(const OldArchive& archive) : archive_(archive) {}

OldEntry::~OldEntry() {
    if (z_ready_) inflateEnd(&z_);
}

bool OldEntry::open(const EntryPlace& place, std::string_view name, uint64_t size) {
    slot_ = place;
    blocks_left_ = size / kMinBlockInput + 1;
    previous_last_byte_ = 0;
    ended_ = false;
    header_pending_ = true;
    pending_bits_ = 0;
    pending_count_ = 0;
    z_.next_in = nullptr;
    z_.avail_in = 0;
    const uint64_t directory = archive_.directory_offset();
    const Protection* protection = archive_.protection();
    const bool aes = protection != nullptr && protection->encryption == Encryption::aes256;
    const uint64_t prefix = protection == nullptr ? 0 : aes ? kAesSaltSize + kAesVerifierSize : kEncryptionHeaderSize;
    const uint64_t suffix = aes ? kAesCodeSize : 0;
    // The local header, its name, our writer's extra fields and what
    // encryption puts before the data, and a small entry's data too, in one
    // read: thousands of small files pay one read each instead of three or
    // four.
    if (slot_.offset >= directory) return false;
    const uint64_t after_extra = slot_.compressed <= kWholeEntryRead ? slot_.compressed : prefix;
    header_.resize(static_cast<std::size_t>(std::min<uint64_t>(
        directory - slot_.offset, kLocalHeaderFixedSize + name.size() + kLocalExtraGuess + after_extra)));
    if (header_.size() < kLocalHeaderFixedSize ||
        !read_exactly(archive_, slot_.offset, header_.data(), static_cast<uint32_t>(header_.size()))) {
        return false;
    }
    const uint8_t* fixed = header_.data();
    const uint16_t name_length = get16(fixed + 26), extra_length = get16(fixed + 28);
    if (get32(fixed) != kLocalHeaderSignature || name_length != name.size() || get16(fixed + 6) != slot_.flags ||
        header_.size() < kLocalHeaderFixedSize + name_length ||
        std::memcmp(fixed + kLocalHeaderFixedSize, name.data(), name_length) != 0) {
        return false;
    }
    const uint64_t data_start = slot_.offset + kLocalHeaderFixedSize + name_length + extra_length;
    if (data_start > directory || directory - data_start < slot_.compressed || slot_.compressed < prefix + suffix) {
        return false;
    }
    pos_ = data_start + prefix;
    left_ = slot_.compressed - prefix - suffix;

    uint8_t prefix_bytes[kAesSaltSize + kAesVerifierSize];
    static_assert(sizeof prefix_bytes >= kEncryptionHeaderSize);
    if (prefix != 0 && !fetch(data_start, prefix_bytes, static_cast<uint32_t>(prefix))) return false;
    if (protection != nullptr && aes) {
        uint8_t expected[kAesSaltSize + kAesVerifierSize];
        if (!aes_) aes_ = std::make_unique<AesCipher>();
        if (!aes_->begin(protection->password, prefix_bytes, expected) ||
            std::memcmp(expected + kAesSaltSize, prefix_bytes + kAesSaltSize, kAesVerifierSize) != 0) {
            return false;
        }
    } else if (protection != nullptr) {
        uint8_t* header = prefix_bytes;  // the encryption header
        zip_cipher_.begin(protection->password);
        zip_cipher_.decrypt(header, kEncryptionHeaderSize);
        // Our writer's check byte: the time's high byte, as a data
        // descriptor follows; the CRC's high byte otherwise.
        const auto check = static_cast<uint8_t>((slot_.flags & kFlagDataDescriptor) != 0 ? slot_.time >> 8
                                                                                         : slot_.crc >> 24);
        if (header[kEncryptionHeaderSize - 1] != check) return false;
    }
    // An entry read before leaves its inflater and its buffer, which
    // thousands of small files would otherwise make anew, and whose pages
    // the system would fault in anew, for each.
    if (z_ready_) {
        if (inflateReset(&z_) != Z_OK) return false;
    } else {
        if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return false;
        z_ready_ = true;
    }
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kReadChunk);
    return true;
}

bool OldEntry::fetch(uint64_t offset, uint8_t* out, uint32_t count) const {
    if (offset >= slot_.offset && offset - slot_.offset <= header_.size() &&
        header_.size() - (offset - slot_.offset) >= count) {
        std::memcpy(out, header_.data() + (offset - slot_.offset), count);
        return true;
    }
    return read_exactly(archive_, offset, out, count);
}

bool OldEntry::refill(DeflatedSink deflated, void* owner) {
    if (left_ == 0) return false;  // the data ends before its stream does
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kReadChunk, left_));
    if (z_.next_in != nullptr) previous_last_byte_ = z_.next_in[-1];
    uint8_t* bytes = buffer_.get();
    if (!fetch(pos_, bytes, n)) return false;
    if (aes_) {
        if (!aes_->decrypt(bytes, n)) return false;
    } else if (archive_.protection() != nullptr) {
        zip_cipher_.decrypt(bytes, n);
    }
    pos_ += n;
    left_ -= n;
    if (!deflated(owner, bytes, n)) return false;
    z_.next_in = bytes;
    z_.avail_in = n;
    return true;
}

uint8_t OldEntry::last_taken_byte() const { return z_.next_in > buffer_.get() ? z_.next_in[-1] : previous_last_byte_; }

bool OldEntry::check_block_header() {
    uint32_t bits = pending_bits_;
    unsigned count = pending_count_;
    if (count < 3) {
        // The header goes on into the next byte, whose rest is its padding
        // if the block is stored.
        bits |= static_cast<uint32_t>(z_.next_in[0]) << count;
        count += 8;
    }
    header_pending_ = false;
    const uint32_t type = (bits >> 1) & 3;
    return type != 0 || (bits >> 3) == 0;
}

bool OldEntry::advance(DeflatedSink deflated, void* owner) {
    if (z_.avail_in == 0 && left_ > 0 && !refill(deflated, owner)) return false;
    if (header_pending_) {
        // The data ends inside a block's header.
        if (pending_count_ < 3 && z_.avail_in == 0) return false;
        if (!check_block_header()) return false;
    }
    const uInt in_before = z_.avail_in, out_before = z_.avail_out;
    // Stops at each block's end, where the next block's header is seen, and
    // after the last block, before zlib drops the rest of its byte.
    const int status = inflate(&z_, Z_BLOCK);
    if (status == Z_STREAM_END) {
        ended_ = true;
        return true;
    }
    if (status != Z_OK && status != Z_BUF_ERROR) return false;
    if ((z_.data_type & 128) != 0) {
        // A block has ended. Another writer's stream inflates to the same
        // bytes too, and is carried on into every later archive: one with
        // more blocks than ours could have (empty stored blocks, say) is
        // surely not ours, and costs more than compressing the file again.
        if (blocks_left_-- == 0) return false;
        const unsigned unused = static_cast<unsigned>(z_.data_type) & 7;
        const uint32_t bits = unused == 0 ? 0 : last_taken_byte() >> (8 - unused);
        // After the last block, the rest of its byte is padding.
        if ((z_.data_type & 64) != 0) return bits == 0;
        pending_bits_ = bits;
        pending_count_ = unused;
        header_pending_ = true;
        if (pending_count_ >= 3 || z_.avail_in > 0) return check_block_header();
        return true;
    }
    if (z_.avail_in != in_before || z_.avail_out != out_before) return true;
    // No step forward: only more data can help.
    return z_.avail_in == 0 && left_ > 0;
}

bool OldEntry::read(uint8_t* plain, uint32_t count, DeflatedSink deflated, void* owner) {
    z_.next_out = plain;
    z_.avail_out = count;
    while (z_.avail_out > 0) {
        // The entry ended before the file did.
        if (ended_) return false;
        if (!advance(deflated, owner)) return false;
    }
    return true;
}

bool OldEntry::finish(DeflatedSink deflated, void* owner) {
    uint8_t more;
    while (!ended_) {
        z_.next_out = &more;
        z_.avail_out = 1;
        if (!advance(deflated, owner)) return false;
        // The entry holds more than the file.
        if (z_.avail_out == 0) return false;
    }
    // The stream ends where the data ends: no byte after it.
    if (z_.avail_in != 0 || left_ != 0) return false;
    if (aes_) {
        uint8_t stored_code[kAesCodeSize], code[kAesCodeSize];
        if (!fetch(pos_, stored_code, sizeof stored_code) || !aes_->finish(code) ||
            std::memcmp(code, stored_code, sizeof code) != 0) {
            return false;
        }
    }
    return true;
}

// Whether a central header's entry is protected as the run protects its
// entries, and, when it is, whether its data may stand for a file's.
struct Judged {
    bool protected_alike = false;
    bool candidate = false;
};

Judged judge(const CentralHeaderRead& c, const Protection* protection) {
    const bool encrypted = (c.flags & kFlagEncrypted) != 0;
    const bool aes = c.header_method == kMethodAes;
    const bool wants_aes = protection != nullptr && protection->encryption == Encryption::aes256;
    if (encrypted != (protection != nullptr) || aes != wants_aes) return {};
    uint16_t method = c.header_method;
    if (aes) {
        if (!c.aes) return {};
        const uint8_t* field = c.aes->data();
        if (get16(field) != kAesForm || field[2] != 'A' || field[3] != 'E' || field[4] != kAesStrength256) return {};
        method = get16(field + 5);
    }
    // Deflated, and not at a fast level: our writer marks its level in the
    // option bits, but only where it rewrites the local header (encrypted
    // entries keep the bits of a header written before their data).
    const bool candidate = method == kMethodDeflated && (c.flags & kFlagFastCompression) == 0;
    return {true, candidate};
}

EntryPlace place_of(const CentralHeaderRead& c) { return {c.offset, c.compressed, c.crc, c.time, c.flags}; }

// The central header at `at`, read for a file of its name; false when it
// cannot be read or does not name `name`.
bool read_central_at(const OldArchive& archive, uint64_t at, uint64_t end, std::string_view name,
                     CentralHeaderRead& c) {
    // Our writer's extra fields fit in the guess, and so one read does.
    constexpr std::size_t kExtraGuess = 64;
    std::vector<uint8_t> bytes(
        static_cast<std::size_t>(std::min<uint64_t>(end - at, kCentralHeaderFixedSize + name.size() + kExtraGuess)));
    if (bytes.size() < kCentralHeaderFixedSize ||
        archive.os().read_file_at(archive.file(), at, bytes.data(), static_cast<uint32_t>(bytes.size())) !=
            static_cast<int64_t>(bytes.size()) ||
        get32(bytes.data()) != kCentralHeaderSignature || get16(bytes.data() + 28) != name.size()) {
        return false;
    }
    const std::size_t variable = name.size() + get16(bytes.data() + 30);
    if (kCentralHeaderFixedSize + variable > bytes.size()) {
        if (end - at < kCentralHeaderFixedSize + variable) return false;
        bytes.resize(kCentralHeaderFixedSize + variable);
        if (archive.os().read_file_at(archive.file(), at, bytes.data(), static_cast<uint32_t>(bytes.size())) !=
            static_cast<int64_t>(bytes.size())) {
            return false;
        }
    }
    const std::span<const uint8_t> name_and_extra(bytes.data() + kCentralHeaderFixedSize, variable);
    return check::parse_central_header(bytes.data(), name_and_extra, c) && c.name == name;
}

std::unique_ptr<EarlierEntry> OldArchive::find(std::string_view stored_name, uint64_t size,
                                               std::unique_ptr<EarlierEntry>& spare) const {
    const uint32_t hash = hash_name(stored_name);
    const auto by_hash = [](const Slot& slot, uint32_t h) { return slot.name_hash < h; };
    for (auto it = std::lower_bound(slots_.begin(), slots_.end(), hash, by_hash);
         it != slots_.end() && it->name_hash == hash; ++it) {
        CentralHeaderRead c;
        if (!read_central_at(*this, directory_offset_ + it->central_at, directory_end_, stored_name, c) ||
            c.uncompressed != size || !judge(c, protection()).candidate) {
            continue;
        }
        // Only an entry of this archive is this archive's to reuse.
        std::unique_ptr<OldEntry> entry;
        if (auto* old = dynamic_cast<OldEntry*>(spare.get()); old != nullptr && old->of(*this)) {
            entry.reset(old);
            spare.release();
        } else {
            entry = std::make_unique<OldEntry>(*this);
        }
        if (entry->open(place_of(c), stored_name, size)) return entry;
        spare = std::move(entry);
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<EarlierArchive> open_earlier_archive(platform::Files& os, const std::string& path,
                                                     const std::optional<Protection>& given) {
    std::optional<Protection> protection;
    if (given && !given->password.empty()) protection = given;
    const platform::FileHandle file = os.open_source_file(path).value_or(platform::kNoFile);
    if (file == platform::kNoFile) return nullptr;
    platform::FileInfo info;
    if (!os.query_file(file, path, info)) {
        os.close_file(file);
        return nullptr;
    }
    // The walker reads the directory as the check does, without a list of
    // names to hold it to.
    const CheckRequest request{};
    check::DirectoryWalker walker(os, file, info.size, request);
    std::vector<Slot> slots;
    // A wrong password passes traditional encryption's check byte once in
    // 256 entries, and AES's verifier once in 65,536: this many entries
    // make it never. An entry it passes still fails its proof.
    constexpr std::size_t kPasswordChecks = 16;
    std::vector<std::pair<EntryPlace, std::string>> firsts;
    bool readable = !walker.find_directory();
    if (readable) slots.reserve(static_cast<std::size_t>(walker.directory().entries));
    for (uint64_t index = 0; readable && index < walker.directory().entries; ++index) {
        CentralHeaderRead c;
        const uint64_t central_at = walker.cursor() - walker.directory().offset;
        if (walker.next_any(c)) {
            readable = false;
            break;
        }
        const Judged judged = judge(c, protection ? &*protection : nullptr);
        if (!judged.protected_alike) {
            readable = false;
            break;
        }
        if (firsts.size() < kPasswordChecks) firsts.emplace_back(place_of(c), c.name);
        // A directory past 4 GiB leaves what lies beyond out of the index.
        if (judged.candidate && central_at <= UINT32_MAX) {
            slots.push_back({hash_name(c.name), static_cast<uint32_t>(central_at)});
        }
    }
    if (!readable || !walker.at_directory_end() || firsts.empty()) {
        os.close_file(file);
        return nullptr;
    }
    std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.name_hash < b.name_hash; });
    auto archive = std::make_unique<OldArchive>(os, file, walker.directory(), protection.value_or(Protection{}),
                                                protection.has_value(), std::move(slots));
    if (protection) {
        for (const auto& [place, name] : firsts) {
            if (!archive->opens(place, name)) return nullptr;
        }
    }
    return archive;
}

}  // namespace tovik
