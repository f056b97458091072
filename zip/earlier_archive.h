// What the writer may take from an earlier archive of the same files: an
// entry's deflated data, in place of compressing the file again, once the
// file as it is read now is shown to hold exactly what that entry holds.
//
// The compressor is deterministic: the same bytes in give the same deflate
// stream out. Data taken over from an archive this program wrote is then the
// data that compressing the file again would write, and the new archive is
// byte for byte the one a run that compressed everything would write. What
// is proven is the content: another writer's stream of the same bytes is
// taken over as it is, unless it has more blocks than ours ever could.
//
// The writer knows nothing of how the earlier archive is read (reader/ does
// that); it only asks for an entry by name and reads it, inflated, beside the
// file. Nothing is taken on trust: a time stamp, a size or a checksum that
// agrees decides nothing, only the bytes do.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace tovik {

// An entry whose data was taken over, as the writer wrote it: where it is
// among the entries added, and the CRC-32 of its data's bytes as they went
// to the file (what encryption adds included). Its content was proven when
// it was taken over; reading it back then needs only to show that the disk
// holds those bytes.
struct TakenOverEntry {
    uint32_t index;
    uint32_t written_crc;
    bool operator==(const TakenOverEntry&) const = default;
};

// Takes `count` deflated bytes of an entry taken over, as they are to be
// written (before this archive's own encryption); false when it cannot.
using DeflatedSink = bool (*)(void* owner, const uint8_t* bytes, uint32_t count);

// One entry of an earlier archive, read from its first byte on.
class EarlierEntry {
public:
    virtual ~EarlierEntry() = default;
    // The next `count` bytes of what the entry holds into `plain`; the
    // deflated bytes read on the way go to `deflated`, in order. False when
    // the entry holds fewer, cannot be read, is damaged, or `deflated`
    // refused.
    virtual bool read(uint8_t* plain, uint32_t count, DeflatedSink deflated, void* owner) = 0;
    // Once the file has ended: true only when the entry ends there too, its
    // data ends exactly as the compressor ends it (no byte, not even an
    // unused bit, beyond what it would write) and its checks hold. Any
    // deflated bytes still read go to `deflated`.
    virtual bool finish(DeflatedSink deflated, void* owner) = 0;
};

class EarlierArchive {
public:
    virtual ~EarlierArchive() = default;
    // The entry stored under `stored_name`, when its data may stand for a
    // file of `size` bytes deflated and protected as this run protects its
    // entries; nothing otherwise. Called from any of the writer's threads.
    // `spare`, an entry found before and done with, may become the one
    // found, so that its buffers serve again; it stays where none is.
    virtual std::unique_ptr<EarlierEntry> find(std::string_view stored_name, uint64_t size,
                                               std::unique_ptr<EarlierEntry>& spare) const = 0;
    std::unique_ptr<EarlierEntry> find(std::string_view stored_name, uint64_t size) const {
        std::unique_ptr<EarlierEntry> none;
        return find(stored_name, size, none);
    }
};

}  // namespace tovik
