// Inside the archive check: the problems it reports, word for word, and its
// parts: the file read in aligned blocks and the header fields
// (check_reader.cpp), the walk of the end records and the central directory
// (check_directory.cpp), and the check of one entry (check_entry.cpp).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/files.h"
#include "zip/aes_cipher.h"
#include "reader/archive_check.h"
#include "reader/archive_index.h"
#include "reader/entry_extract.h"
#include "zip/record_layout.h"
#include "zip/traditional_cipher.h"

namespace tovik::check_problem {

inline constexpr const char* kCannotOpen = "the archive cannot be opened";
inline constexpr const char* kCannotRead = "the archive cannot be read";
inline constexpr const char* kCryptoFailed = "the system's cryptography failed";

inline constexpr const char* kEndsEarly = "the archive ends early";
inline constexpr const char* kEndRecord = "the end of the central directory is damaged";
inline constexpr const char* kDirectory = "the central directory is damaged";

inline constexpr const char* kMissing = "the entry is missing";
inline constexpr const char* kNotAdded = "the archive holds an entry that the backup did not add";
inline constexpr const char* kOutOfOrder = "the entry is out of order";
inline constexpr const char* kRenamed = "the central directory has another name in its place";

inline constexpr const char* kEncryption = "the entry is not encrypted as the backup's entries are";
inline constexpr const char* kMethod = "the entry's compression method is unknown";
inline constexpr const char* kLocalHeader = "the local header is damaged";
inline constexpr const char* kLocalDiffers = "the local header differs from the central directory";
inline constexpr const char* kDescriptor = "the data descriptor differs from the central directory";
inline constexpr const char* kAttributes = "the central directory's file attributes differ from those written";

inline constexpr const char* kPasswordCheck = "the encryption header does not match the password";
inline constexpr const char* kAesVerifier = "the password's verifier does not match";
inline constexpr const char* kAesCode = "the password's authentication code does not match";

inline constexpr const char* kCompressed = "the compressed data is damaged";
inline constexpr const char* kCompressedSize = "the compressed data does not fill its recorded size";
inline constexpr const char* kSize = "the data's size does not match its record";
inline constexpr const char* kChecksum = "the data does not match its checksum";

}  // namespace tovik::check_problem

namespace tovik::check {

// The check reads the file in blocks of this size, aligned to it.
inline constexpr uint32_t kCheckBlockSize = 1u << 20;
// The AES field's data: form (1 or 2), vendor "AE", strength, real method.
inline constexpr std::size_t kAesFieldSize = 7;
// The timestamp's flags and modification time, which both headers carry.
inline constexpr std::size_t kTimestampCompared = 5;

struct AlignedDelete {
    void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{platform::kCheckReadAlignment}); }
};
using AlignedBuffer = std::unique_ptr<uint8_t[], AlignedDelete>;
AlignedBuffer aligned_buffer(std::size_t size);

// Set when the check ends early; carries why.
using Stop = std::optional<CheckResult>;
CheckResult damaged(std::string entry, const char* what);

bool abort_requested(const CheckRequest& request);

// The archive file through one aligned block at a time, as reads past the
// system's cache want them.
class BlockReader {
public:
    BlockReader(platform::Files& os, platform::FileHandle file, uint64_t size)
        : os_(os), file_(file), size_(size), block_(aligned_buffer(kCheckBlockSize)) {}

    // Up to `max` bytes from `offset` on, from the block that holds them;
    // empty at the end of the file or when a read failed (failed() says).
    std::span<const uint8_t> view(uint64_t offset, uint64_t max);
    // Exactly `count` bytes from `offset` on; false when the file ends first
    // or a read failed.
    bool read(uint64_t offset, uint8_t* out, std::size_t count);
    bool failed() const { return failed_; }

private:
    platform::Files& os_;
    platform::FileHandle file_;
    uint64_t size_;
    AlignedBuffer block_;
    uint64_t block_start_ = 0;
    uint32_t block_length_ = 0;
    bool loaded_ = false;
    bool failed_ = false;
};

// A read that came back short: the file ended, or the system failed.
CheckResult short_read(const BlockReader& reader, std::string entry);

// The extra fields of a header that the check looks into.
struct ExtraFields {
    bool well_formed = true;
    std::optional<std::span<const uint8_t>> zip64, aes, timestamp;
};
ExtraFields parse_extra(std::span<const uint8_t> extra);

// The values of a zip64 field, taken in order for each classic field that
// holds the marker.
class Zip64Values {
public:
    explicit Zip64Values(std::optional<std::span<const uint8_t>> field)
        : field_(field.value_or(std::span<const uint8_t>{})) {}

    // The classic value, or the next zip64 one when it holds the marker;
    // false when the field has none left.
    bool resolve(uint64_t classic, uint64_t marker, uint64_t& value, std::size_t width = 8);

private:
    std::span<const uint8_t> field_;
    std::size_t used_ = 0;
};

// A central header's values (reader/archive_index.h), as the entry's check needs them.
using CentralHeaderRead = ArchiveEntry;

// At most `at_most` bytes of an extra field's data, to keep or compare.
std::optional<std::vector<uint8_t>> copy_field(std::optional<std::span<const uint8_t>> field, std::size_t at_most);
bool same_field(const std::optional<std::vector<uint8_t>>& kept, std::optional<std::span<const uint8_t>> field,
                std::size_t at_most);

// A central header's values from its fixed part `h` (kCentralHeaderFixedSize
// bytes, its signature checked) and its name and extra fields; false when
// its fields contradict each other.
bool parse_central_header(const uint8_t* h, std::span<const uint8_t> name_and_extra, CentralHeaderRead& c);

struct Directory {
    uint64_t entries = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    // Where the central directory must end: the zip64 end record, or the
    // end record.
    uint64_t end = 0;
};

// The end records and the central directory, header by header, on the
// calling thread; and whether the headers name the entries the run added.
class DirectoryWalker {
public:
    DirectoryWalker(platform::Files& os, platform::FileHandle file, uint64_t size, const CheckRequest& request);

    const Directory& directory() const { return directory_; }

    Stop find_directory();

    // The index-th central header, which must name the index-th entry added.
    Stop next(uint64_t index, CentralHeaderRead& c);
    // The next central header, whatever it names: for an archive read
    // without a list of what it should hold.
    Stop next_any(CentralHeaderRead& c);
    // Whether the walk ended where the end records say the directory ends.
    bool at_directory_end() const { return cursor_ == directory_.end; }
    // Where the next central header begins.
    uint64_t cursor() const { return cursor_; }

    // After the last header: the directory ends where the end records say,
    // and no entry that the run added is left.
    Stop finish();

private:
    Stop read_central(uint64_t& cursor, uint64_t index, CentralHeaderRead& c);

    // Whether one of the central headers after the current one has this
    // name; false, too, when they cannot be read.
    bool directory_holds(const std::string& name, uint64_t index);

    // When the index-th header does not name the index-th entry added: which
    // entry went wrong, and how.
    Stop check_name(uint64_t index, const std::string& name);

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
    EntryChecker(platform::Files& os, platform::FileHandle file, uint64_t size, const CheckRequest& request,
                 uint64_t directory_offset);

    ~EntryChecker();

    EntryChecker(const EntryChecker&) = delete;
    EntryChecker& operator=(const EntryChecker&) = delete;

    // The index-th entry.
    Stop check(uint64_t index, const CentralHeaderRead& c, const CheckedBytes& checked);
    // The same check of an entry read for its bytes, which go to `sink` as
    // they come out: a restore. Stops, aborted, when the sink says so.
    Stop extract(const CentralHeaderRead& c, const PlainSink& sink);

private:
    Stop check_local_header(const CentralHeaderRead& c, uint64_t& data_start, bool& local_zip64);

    Stop check_descriptor(const CentralHeaderRead& c, uint64_t at, bool local_zip64);

    // Feeds compressed bytes to zlib and takes the CRC of what comes out;
    // null while all is well, else the problem.
    // Never more than `cap` bytes come out: an entry that inflates past its
    // recorded size is stopped there.
    const char* inflate_part(const uint8_t* bytes, std::size_t count, uint64_t cap, uint32_t& crc, uint64_t& produced,
                             bool& ended);
    // Hands plain bytes to the sink of an extract; false once it said stop.
    bool hand_on(const uint8_t* bytes, std::size_t count);

    Stop check_data(const CentralHeaderRead& c, uint64_t pos, uint16_t method, bool checksum_kept,
                    const CheckedBytes& checked);
    // The data of an entry taken over: the bytes on the disk against the
    // CRC-32 of those written.
    Stop check_written(const CentralHeaderRead& c, uint64_t pos, uint32_t written_crc, const CheckedBytes& checked);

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
    TraditionalCipher zip_cipher_;
    std::unique_ptr<AesCipher> aes_;
    // The sink of the extract in progress; null for a check.
    const PlainSink* sink_ = nullptr;
    bool sink_stopped_ = false;
};

}  // namespace tovik::check
