#include "tests/support/zip_reader.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tovik::test {

namespace {

constexpr uint32_t kMarker32 = 0xFFFFFFFF;
constexpr uint16_t kZip64Tag = 0x0001;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;

std::vector<uint8_t> bytes(const std::string& d, std::size_t at, std::size_t count) {
    if (at + count > d.size()) throw std::runtime_error("read past the end");
    return {d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + count)};
}

// The values of the zip64 field (tag 1) among `extra`'s fields.
std::vector<uint64_t> zip64_values(const std::vector<uint8_t>& extra) {
    const std::string e(extra.begin(), extra.end());
    // Fewer than 4 bytes left cannot hold a tag and a length, so such a remainder is ignored.
    for (std::size_t p = 0; p + 4 <= e.size();) {
        const uint16_t tag = le16(e, p), length = le16(e, p + 2);
        if (tag == kZip64Tag) {
            std::vector<uint64_t> values;
            // Only whole 8-byte values are taken: a length of 28 gives three, and the last 4 bytes
            // are left out.
            for (std::size_t v = 0; v + 8 <= length; v += 8) values.push_back(le64(e, p + 4 + v));
            return values;
        }
        p += 4u + length;
    }
    return {};
}

}  // namespace

uint16_t le16(const std::string& d, std::size_t at) {
    if (at + 2 > d.size()) throw std::runtime_error("read past the end");
    // The casts to uint8_t come first because char may be signed: 0x80 would otherwise extend to a
    // negative int and set the upper bits.
    return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8);
}

uint32_t le32(const std::string& d, std::size_t at) {
    return le16(d, at) | static_cast<uint32_t>(le16(d, at + 2)) << 16;
}

uint64_t le64(const std::string& d, std::size_t at) {
    return le32(d, at) | static_cast<uint64_t>(le32(d, at + 4)) << 32;
}

std::string read_part(const std::string& path, uint64_t offset, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string part(count, '\0');
    in.read(part.data(), static_cast<std::streamsize>(count));
    part.resize(static_cast<std::size_t>(in.gcount()));
    return part;
}

ReadArchive read_archive(const std::string& path) {
    ReadArchive a;
    a.file_size = std::filesystem::file_size(path);
    if (a.file_size < kEndRecordSize) throw std::runtime_error("too short");
    // The end record is followed by the archive's comment, if it has one:
    // the last record whose comment reaches the end of the file exactly.
    const uint64_t tail_size = std::min<uint64_t>(a.file_size, kEndRecordSize + 0xFFFF);
    const std::string tail = read_part(path, a.file_size - tail_size, tail_size);
    // Starts one past the last place a record fits, because the loop lowers `at` before testing
    // it. In a 100-byte tail the first place tested is 78, where the comment length must be 0; a
    // record with a 10-byte comment is found at 68, as 100 - 22 - 68 = 10. When nothing matches,
    // the final decrement wraps `at` round to the value checked below.
    std::size_t at = tail.size() - kEndRecordSize + 1;
    while (at-- > 0 && !(le32(tail, at) == 0x06054B50 && le16(tail, at + 20) == tail.size() - kEndRecordSize - at)) {
    }
    if (at == static_cast<std::size_t>(-1)) throw std::runtime_error("no end record at the end");
    a.end_offset = a.file_size - tail_size + at;
    a.comment = tail.substr(at + kEndRecordSize);
    const std::string end = tail.substr(at, kEndRecordSize);
    a.entry_count = le16(end, 10);
    a.directory_size = le32(end, 12);
    a.directory_offset = le32(end, 16);
    // These copies steer the walk and may be replaced by zip64 values, while the fields in `a`
    // keep what the classic record says.
    uint64_t count = a.entry_count, directory_size = a.directory_size, directory_offset = a.directory_offset;

    if (a.end_offset >= kLocatorSize) {
        const std::string locator = read_part(path, a.end_offset - kLocatorSize, kLocatorSize);
        if (le32(locator, 0) == 0x07064B50) {
            Zip64End z{};
            z.locator_disk = le32(locator, 4);
            z.locator_points_to = le64(locator, 8);
            z.disks = le32(locator, 16);
            // The record is taken to be 56 bytes long and to end where the locator starts: with
            // the end record at 1000, it is read from 924. The locator's own pointer is only
            // stored, so a caller can compare the two.
            z.offset = a.end_offset - kLocatorSize - kZip64EndSize;
            const std::string record = read_part(path, z.offset, kZip64EndSize);
            if (le32(record, 0) != 0x06064B50) throw std::runtime_error("no zip64 end record before the locator");
            z.record_size = le64(record, 4);
            z.version_made_by = le16(record, 12);
            z.version_needed = le16(record, 14);
            z.entries_on_disk = le64(record, 24);
            z.entries = le64(record, 32);
            z.directory_size = le64(record, 40);
            z.directory_offset = le64(record, 48);
            count = z.entries;
            directory_size = z.directory_size;
            directory_offset = z.directory_offset;
            a.zip64_end = z;
        }
    }

    const std::string d = read_part(path, directory_offset, directory_size);
    std::size_t p = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (le32(d, p) != 0x02014B50) throw std::runtime_error("bad central header");
        ReadEntry e{};
        e.version_needed = le16(d, p + 6);
        e.central_flags = le16(d, p + 8);
        e.method = le16(d, p + 10);
        e.dos_datetime = le32(d, p + 12);
        e.crc = le32(d, p + 16);
        e.compressed = le32(d, p + 20);
        e.uncompressed = le32(d, p + 24);
        const uint16_t n = le16(d, p + 28), x = le16(d, p + 30), c = le16(d, p + 32);
        e.external_attributes = le32(d, p + 38);
        e.local_offset = le32(d, p + 42);
        e.name = d.substr(p + 46, n);
        e.central_extra = bytes(d, p + 46 + n, x);
        e.central_zip64 = zip64_values(e.central_extra);
        // The entry's comment is not kept, but its length must count here or the next header would
        // be looked for too early.
        p += 46u + n + x + c;
        // The zip64 field holds, in this order, only the values whose classic field holds the marker.
        std::size_t next = 0;
        // `next` is shared between the calls, so the order of the three calls below matters. If
        // only the compressed size and the offset hold the marker, the size comes from its classic
        // field, packed_size takes value 0 and offset takes value 1.
        const auto resolve = [&](uint32_t classic) -> uint64_t {
            if (classic != kMarker32) return classic;
            if (next >= e.central_zip64.size()) throw std::runtime_error("marker without a zip64 value");
            return e.central_zip64[next++];
        };
        e.size = resolve(e.uncompressed);
        e.packed_size = resolve(e.compressed);
        e.offset = resolve(e.local_offset);

        const std::string local = read_part(path, e.offset, 30);
        if (le32(local, 0) != 0x04034B50) throw std::runtime_error("bad local header");
        e.local_version_needed = le16(local, 4);
        e.local_flags = le16(local, 6);
        e.local_crc = le32(local, 14);
        e.local_compressed = le32(local, 18);
        e.local_uncompressed = le32(local, 22);
        const uint16_t ln = le16(local, 26), lx = le16(local, 28);
        const std::string local_tail = read_part(path, e.offset + 30, ln + lx);
        e.local_extra = bytes(local_tail, ln, lx);
        e.local_zip64 = zip64_values(e.local_extra);
        // Uses the central directory's resolved size, not the local header's fields, to step over
        // the entry's data.
        const uint64_t after = e.offset + 30 + ln + lx + e.packed_size;
        // Signature and CRC take 4 bytes each, followed by two sizes of 4 bytes (16 in total) or
        // of 8 bytes (24).
        const std::size_t descriptor_size = e.local_zip64.empty() ? 16 : 24;
        const std::string descriptor = read_part(path, after, descriptor_size);
        // A descriptor is recognised by its signature alone, not by the flags; one written without
        // a signature counts as absent.
        e.has_descriptor = descriptor.size() == descriptor_size && le32(descriptor, 0) == 0x08074B50;
        if (e.has_descriptor) {
            e.descriptor_crc = le32(descriptor, 4);
            e.descriptor_compressed = e.local_zip64.empty() ? le32(descriptor, 8) : le64(descriptor, 8);
            e.descriptor_uncompressed = e.local_zip64.empty() ? le32(descriptor, 12) : le64(descriptor, 16);
        }
        a.entries.push_back(std::move(e));
    }
    return a;
}

bool unzip_accepts(const std::string& path, const std::string& password) {
    std::string cmd = "unzip -qq -t ";
    if (!password.empty()) cmd += "-P '" + password + "' ";
    cmd += "'" + path + "' >/dev/null 2>&1";
    // Only exit status 0 passes, so a run that ends with a warning status is a refusal too.
    return std::system(cmd.c_str()) == 0;
}

bool sevenzip_accepts(const std::string& path, const std::string& password) {
    // Unlike -P above, -p is passed even when the password is empty.
    const std::string cmd = "7z t '-p" + password + "' '" + path + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace tovik::test
