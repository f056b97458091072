#include "tests/support/zip_reader.h"

#include <cstdlib>
#include <stdexcept>

#include "tests/support/test_platform.h"

namespace tovik::test {

uint16_t le16(const std::string& d, std::size_t at) {
    if (at + 2 > d.size()) throw std::runtime_error("read past the end");
    return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8);
}

uint32_t le32(const std::string& d, std::size_t at) { return le16(d, at) | static_cast<uint32_t>(le16(d, at + 2)) << 16; }

ReadArchive read_archive(const std::string& path) {
    const std::string d = read_file(path);
    ReadArchive a;
    a.file_size = d.size();
    if (d.size() < 22) throw std::runtime_error("too short");
    const std::size_t end = d.size() - 22;
    if (le32(d, end) != 0x06054B50) throw std::runtime_error("no end record at the end");
    a.entry_count = le16(d, end + 10);
    a.directory_size = le32(d, end + 12);
    a.directory_offset = le32(d, end + 16);
    std::size_t p = a.directory_offset;
    for (uint32_t i = 0; i < a.entry_count; ++i) {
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
        e.central_extra.assign(d.begin() + static_cast<long>(p + 46 + n), d.begin() + static_cast<long>(p + 46 + n + x));
        p += 46u + n + x + c;
        const std::size_t l = e.local_offset;
        if (le32(d, l) != 0x04034B50) throw std::runtime_error("bad local header");
        e.local_flags = le16(d, l + 6);
        e.local_crc = le32(d, l + 14);
        e.local_compressed = le32(d, l + 18);
        e.local_uncompressed = le32(d, l + 22);
        const uint16_t ln = le16(d, l + 26), lx = le16(d, l + 28);
        e.local_extra.assign(d.begin() + static_cast<long>(l + 30 + ln), d.begin() + static_cast<long>(l + 30 + ln + lx));
        const std::size_t after = l + 30 + ln + lx + e.compressed;
        e.has_descriptor = after + 16 <= d.size() && le32(d, after) == 0x08074B50;
        if (e.has_descriptor) {
            e.descriptor_crc = le32(d, after + 4);
            e.descriptor_compressed = le32(d, after + 8);
            e.descriptor_uncompressed = le32(d, after + 12);
        }
        a.entries.push_back(std::move(e));
    }
    return a;
}

bool unzip_accepts(const std::string& path, const std::string& password) {
    std::string cmd = "unzip -qq -t ";
    if (!password.empty()) cmd += "-P '" + password + "' ";
    cmd += "'" + path + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace tovik::test
