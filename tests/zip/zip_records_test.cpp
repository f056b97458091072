#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

#include <zlib.h>

#include "tests/support/test_archive.h"
#include "tests/support/test_platform.h"
#include "tests/support/zip_reader.h"
#include "zip/archive.h"
#include "reader/archive_check.h"
#include "zip/src/archive_close.h"
#include "zip/src/archive_writer.h"
#include "zip/src/crc32.h"
#include "zip/src/entry_maker_internal.h"
#include "zip/src/file_time.h"
#include "zip/src/output_stream.h"
#include "zip/src/stored_name_internal.h"
#include "zip/traditional_cipher.h"

namespace tovik {
namespace {

uint64_t file_time(int64_t unix_seconds) {
    return static_cast<uint64_t>(unix_seconds * platform::kFileTimeTicksPerSecond + platform::kFileTimeTicksBefore1970);
}

TEST(DosTime, EncodesUtcFields) {
    const DosDateTime dos = filetime_to_dos(file_time(1463233531));  // 2016-05-14 13:45:31 UTC
    EXPECT_EQ(dos.time, 0x6DAF);
    EXPECT_EQ(dos.date, 0x48AE);
    EXPECT_EQ(filetime_to_dos(file_time(300000000)).date >> 9, 127);  // 1979-07-05 wraps to 127
    EXPECT_EQ(filetime_to_dos(file_time(1463233499)).time & 31, 29);  // second 59
    EXPECT_EQ(filetime_to_unix_seconds(file_time(-86400)), -86400);
}

TEST(Crc32, CheckValueAndExtension) {
    const std::string digits = "123456789";
    const auto* p = reinterpret_cast<const uint8_t*>(digits.data());
    EXPECT_EQ(crc32_extend(0, p, 9), 0xCBF43926u);
    EXPECT_EQ(crc32_extend(crc32_extend(0, p, 4), p + 4, 5), 0xCBF43926u);
    EXPECT_EQ(crc32_extend(0, p, 0), 0u);
    EXPECT_EQ(crc_table[1], 0x77073096u);
    EXPECT_EQ(crc_table[255], 0x2D02EF8Du);
}

// Long runs are folded 64 bytes at a time and finished by the tables: every
// length around those steps, from any alignment and any register, must give
// what zlib gives.
TEST(Crc32, LongRunsAgreeWithZlibAtEveryLengthAlignmentAndStart) {
    std::vector<uint8_t> bytes(70000);
    uint32_t state = 1;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 23);
    const auto zlib_crc = [&](uint32_t start, std::size_t at, std::size_t count) {
        return static_cast<uint32_t>(::crc32(start, bytes.data() + at, static_cast<uInt>(count)));
    };
    for (const std::size_t count : {255, 256, 257, 319, 320, 335, 336, 383, 1000, 4096, 65536, 69990}) {
        for (const std::size_t at : {0, 1, 7, 9}) {
            for (const uint32_t start : {0u, 0xCBF43926u, 0xFFFFFFFFu}) {
                EXPECT_EQ(crc32_extend(start, bytes.data() + at, count), zlib_crc(start, at, count))
                    << count << " bytes from " << at << ", register " << start;
            }
        }
    }
    // Split anywhere, the parts extend to the whole.
    for (const std::size_t split : {1, 63, 64, 300, 40000}) {
        EXPECT_EQ(crc32_extend(crc32_extend(0, bytes.data(), split), bytes.data() + split, 60000 - split),
                  zlib_crc(0, 0, 60000));
    }
}

TEST(Encryption, SplitWritesGiveTheSameCipherBytesAndLeaveTheCallerBytes) {
    test::TempDir dir;
    const std::string plain = "The quick brown fox jumps over the lazy dog";
    std::string outputs[2];
    for (int split = 0; split < 2; ++split) {
        const std::string name = split == 0 ? "c0" : "c1";
        ArchiveWriter writer(platform::current(), platform::current());
        writer.protection.emplace(Protection{"secret", Encryption::zip_crypto});
        ASSERT_EQ(create_output(writer, (dir / name).c_str()), ArchiveResult::ok);
        EntryMaker& maker = writer.maker;
        maker.protection = &*writer.protection;
        maker.sink = archive_sink;
        maker.sink_owner = &writer;
        maker.zip_cipher.begin(writer.protection->password);
        maker.encrypting = true;
        std::vector<uint8_t> bytes(plain.begin(), plain.end());
        if (split == 0) {
            hand_to_sink(maker, bytes.data(), static_cast<uint32_t>(bytes.size()));
        } else {
            hand_to_sink(maker, bytes.data(), 10);
            hand_to_sink(maker, bytes.data() + 10, 0);
            hand_to_sink(maker, bytes.data() + 10, static_cast<uint32_t>(bytes.size() - 10));
        }
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), plain);
        maker.encrypting = false;
        writer.write_pos = plain.size();
        close_writer(writer);
        outputs[split] = test::read_file(dir / name);
        // The end record follows the cipher bytes, unencrypted.
        EXPECT_EQ(outputs[split].substr(plain.size(), 4), std::string("PK\x05\x06"));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_NE(outputs[0].substr(0, plain.size()), plain);
}

// The header's check byte is what a reader compares after deciphering the
// header with the password it was given.
TEST(Encryption, TraditionalCipherDeciphersWhatItEnciphered) {
    const uint8_t random[kEncryptionRandomSize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const std::string plain = "The quick brown fox jumps over the lazy dog";
    TraditionalCipher writer;
    writer.begin("secret");
    uint8_t header[kEncryptionHeaderSize];
    writer.make_header(random, 0xA7, header);
    std::vector<uint8_t> bytes(plain.begin(), plain.end());
    writer.encrypt(bytes.data(), bytes.size());
    EXPECT_NE(std::string(bytes.begin(), bytes.end()), plain);
    for (const char* password : {"secret", "Secret"}) {
        SCOPED_TRACE(password);
        TraditionalCipher reader;
        reader.begin(password);
        uint8_t read_header[kEncryptionHeaderSize];
        std::copy(std::begin(header), std::end(header), read_header);
        reader.decrypt(read_header, kEncryptionHeaderSize);
        std::vector<uint8_t> read(bytes);
        reader.decrypt(read.data(), 5);
        reader.decrypt(read.data() + 5, read.size() - 5);
        const bool right = std::string(password) == "secret";
        EXPECT_EQ(read_header[kEncryptionHeaderSize - 1] == 0xA7, right);
        EXPECT_EQ(std::equal(random, random + kEncryptionRandomSize, read_header), right);
        EXPECT_EQ(std::string(read.begin(), read.end()) == plain, right);
    }
}

TEST(Names, StoredSuffixes) {
    for (const char* name : {"backup.ZIP", "photos.tar.gz", "old.tgz", "data.z", "x.Arj", "a.zoo", "b.lzh", "c.arc"}) {
        EXPECT_TRUE(is_precompressed_name(name)) << name;
    }
    for (const char* name : {"file.gz.bak", "README", "folder.zip/readme.txt", "a.gzip", "zip"}) {
        EXPECT_FALSE(is_precompressed_name(name)) << name;
    }
}

class ArchiveFileTest : public ::testing::Test {
protected:
    std::string make(const std::string& name, const std::string& content) {
        const std::string path = dir / name;
        test::write_file(path, content);
        return path;
    }
    test::ReadArchive build(const char* password, const std::vector<std::pair<std::string, std::string>>& entries,
                            Encryption encryption = Encryption::zip_crypto) {
        const std::string archive = dir / "out.zip";
        std::remove(archive.c_str());  // the writer never replaces an archive
        std::unique_ptr<Archive> h = test::create_archive(archive.c_str(), password, encryption);
        EXPECT_NE(h, nullptr);
        for (const auto& [name, path] : entries) EXPECT_EQ(h->add(name.c_str(), path.c_str()), ArchiveResult::ok);
        EXPECT_EQ(h->close(), ArchiveResult::ok);
        EXPECT_TRUE(encryption == Encryption::aes256 ? test::sevenzip_accepts(archive, password)
                                                     : test::unzip_accepts(archive, password ? password : ""));
        return test::read_archive(archive);
    }
    test::TempDir dir;
};

TEST_F(ArchiveFileTest, ArchiveWithoutEntriesIsTheEndRecordAlone) {
    const std::string archive = dir / "empty.zip";
    ASSERT_EQ(test::create_archive(archive.c_str(), nullptr)->close(), ArchiveResult::ok);
    std::string expected("PK\x05\x06", 4);
    expected.append(18, '\0');
    EXPECT_EQ(test::read_file(archive), expected);
}

TEST_F(ArchiveFileTest, ExtraFieldsCarryTheFileTimes) {
    const std::string path = make("t.txt", "times");
    utimbuf times{1463229931, 1463233531};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
    const auto a = build(nullptr, {{test::backed_up_name(path), path}});
    const auto& e = a.entries.at(0);
    const std::vector<uint8_t> local_start = {0x55, 0x54, 0x0D, 0x00, 0x07, 0xFB, 0x2B,
                                              0x37, 0x57, 0xEB, 0x1D, 0x37, 0x57};
    EXPECT_EQ(std::vector<uint8_t>(e.local_extra.begin(), e.local_extra.begin() + 13), local_start);
    EXPECT_EQ(e.central_extra, (std::vector<uint8_t>{0x55, 0x54, 0x05, 0x00, 0x07, 0xFB, 0x2B, 0x37, 0x57}));
    EXPECT_EQ(e.dos_datetime, 0x48AE6DAFu);
}

TEST_F(ArchiveFileTest, FlagsAndSizesForEveryCombination) {
    const std::string content(100, 'x');
    const std::string stored = make("s.gz", content);
    const std::string deflated = make("d.txt", content);
    const struct {
        const char* password;
        uint16_t stored_flags, deflated_flags;
    } cases[] = {{nullptr, 0x0000, 0x0002}, {"pw", 0x0009, 0x0009}};
    for (const auto& c : cases) {
        const auto a = build(c.password, {{"s.gz", stored}, {"d.txt", deflated}});
        ASSERT_EQ(a.entries.size(), 2u);
        const auto& s = a.entries[0];
        const auto& d = a.entries[1];
        EXPECT_EQ(s.method, 0);
        EXPECT_EQ(d.method, 8);
        EXPECT_EQ(s.local_flags, c.stored_flags);
        EXPECT_EQ(s.central_flags, c.stored_flags);
        EXPECT_EQ(d.local_flags, c.deflated_flags);
        EXPECT_EQ(d.central_flags, c.deflated_flags);
        EXPECT_EQ(s.version_needed, 20);
        // zlib's CRC, so that a fault of the product's own cannot agree with itself.
        const auto crc = static_cast<uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
        EXPECT_EQ(s.crc, crc);
        if (c.password != nullptr) {
            // Stored: sizes known up front; deflated: CRC and size 0 until the descriptor.
            EXPECT_EQ(s.local_crc, 0u);
            EXPECT_EQ(s.local_compressed, 112u);
            EXPECT_EQ(s.local_uncompressed, 100u);
            EXPECT_TRUE(s.has_descriptor);
            EXPECT_EQ(s.descriptor_crc, crc);
            EXPECT_EQ(s.descriptor_compressed, 112u);
            EXPECT_EQ(s.descriptor_uncompressed, 100u);
            EXPECT_EQ(d.local_crc, 0u);
            EXPECT_EQ(d.local_compressed, 0u);
            EXPECT_EQ(d.local_uncompressed, 100u);
            EXPECT_EQ(d.descriptor_compressed, d.compressed);
            // Offsets: header, data (with the 12-byte header) and 16-byte descriptor.
            EXPECT_EQ(d.local_offset, 30 + 4 + 17 + s.compressed + 16);
            EXPECT_EQ(a.directory_offset, d.local_offset + 30 + 5 + 17 + d.compressed + 16);
        } else {
            EXPECT_EQ(s.local_crc, crc);
            EXPECT_EQ(s.local_compressed, 100u);
            EXPECT_FALSE(s.has_descriptor);
            EXPECT_EQ(d.local_crc, crc);
            EXPECT_EQ(d.local_compressed, d.compressed);
            EXPECT_EQ(d.local_offset, 30 + 4 + 17 + s.compressed);
            EXPECT_EQ(a.directory_offset, d.local_offset + 30 + 5 + 17 + d.compressed);
        }
        EXPECT_EQ(a.directory_size, 46 + 4 + 9 + 46 + 5 + 9u);
    }
}

TEST_F(ArchiveFileTest, AesEntriesNameTheirRealMethodInTheirExtraFieldAndShowNoCrc) {
    const std::string content(100, 'x');
    const std::string stored = make("s.gz", content);
    const std::string deflated = make("d.txt", content);
    const auto a = build("pw", {{"s.gz", stored}, {"d.txt", deflated}}, Encryption::aes256);
    ASSERT_EQ(a.entries.size(), 2u);
    for (const auto& [e, real_method] : {std::pair{a.entries[0], uint8_t{0}}, std::pair{a.entries[1], uint8_t{8}}}) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.method, 99);
        EXPECT_EQ(e.version_needed, 51);
        EXPECT_EQ(e.local_version_needed, 51);
        EXPECT_EQ(e.local_flags, 0x0009);
        EXPECT_EQ(e.central_flags, 0x0009);
        EXPECT_EQ(e.crc, 0u);
        EXPECT_EQ(e.local_crc, 0u);
        EXPECT_TRUE(e.has_descriptor);
        EXPECT_EQ(e.descriptor_crc, 0u);
        EXPECT_EQ(e.descriptor_compressed, e.compressed);
        // After the timestamp: tag 0x9901, 7 bytes, form AE-2, vendor "AE",
        // strength 3 (256 bits), the real method.
        const std::vector<uint8_t> aes = {0x01, 0x99, 0x07, 0x00, 0x02, 0x00, 'A', 'E', 0x03, real_method, 0x00};
        ASSERT_EQ(e.local_extra.size(), 17 + aes.size());
        ASSERT_EQ(e.central_extra.size(), 9 + aes.size());
        EXPECT_EQ(std::vector<uint8_t>(e.local_extra.begin() + 17, e.local_extra.end()), aes);
        EXPECT_EQ(std::vector<uint8_t>(e.central_extra.begin() + 9, e.central_extra.end()), aes);
    }
    // Stored: salt 16, verifier 2, the data, code 10, all announced up front.
    const auto& s = a.entries[0];
    EXPECT_EQ(s.local_compressed, 128u);
    EXPECT_EQ(s.compressed, 128u);
    EXPECT_EQ(s.local_uncompressed, 100u);
    EXPECT_EQ(a.entries[1].local_offset, 30 + 4 + 28 + 128 + 16u);
    EXPECT_EQ(a.directory_size, 46 + 4 + 20 + 46 + 5 + 20u);
}

TEST_F(ArchiveFileTest, CentralDirectorySizeForNamesOfTenAndTwenty) {
    const std::string path = make("f", "data");
    const auto a = build(nullptr, {{"abcdefghij", path}, {"abcdefghijklmnopqrst", path}});
    EXPECT_EQ(a.directory_size, 140u);
    EXPECT_EQ(a.entries[1].local_offset, 30 + 10 + 17 + a.entries[0].compressed);
}

// A name may hold any bytes: where the last central header's last 20 bytes
// begin as a zip64 end locator would, readers that look for one before the
// end record (our own check, Python's zipfile) take them for one. The
// archive then has a real zip64 end record, whose values they agree with.
TEST_F(ArchiveFileTest, ADirectoryThatEndsLikeALocatorGetsARealOne) {
    const struct {
        std::string name;  // of the last entry; the timestamp field (9 bytes) follows it
        Encryption encryption;
        bool zip64_end;
    } cases[] = {
        {std::string("xPK\x06\x07", 5) + "abcdefg", Encryption::zip_crypto, true},
        {std::string("PK\x06\x07", 4) + "abcdefg", Encryption::zip_crypto, true},
        {std::string("xPK\x06\x07", 5) + "abcdef", Encryption::zip_crypto, false},
        {std::string("xPK\x06\x08", 5) + "abcdefg", Encryption::zip_crypto, false},
        // The AES field follows the timestamp: the name is out of reach.
        {std::string("xPK\x06\x07", 5) + "abcdefg", Encryption::aes256, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        const std::string first = make("first.txt", "first");
        const std::string last = make(c.name, "last");
        const char* password = c.encryption == Encryption::aes256 ? "secret" : nullptr;
        const auto a = build(password, {{"first.txt", first}, {c.name, last}}, c.encryption);
        ASSERT_EQ(a.entries.size(), 2u);
        EXPECT_EQ(a.entries[1].name, c.name);
        EXPECT_EQ(a.entry_count, 2u);
        ASSERT_EQ(a.zip64_end.has_value(), c.zip64_end);
        if (c.zip64_end) {
            EXPECT_EQ(a.zip64_end->entries, 2u);
            EXPECT_EQ(a.zip64_end->directory_offset, a.directory_offset);
            EXPECT_EQ(a.zip64_end->directory_size, a.directory_size);
            EXPECT_EQ(a.zip64_end->locator_points_to, a.zip64_end->offset);
            EXPECT_EQ(a.zip64_end->disks, 1u);
        } else {
            EXPECT_EQ(a.directory_offset + a.directory_size, a.end_offset);
        }
        CheckRequest check;
        check.path = dir / "out.zip";
        check.protection = test::protection_of(password, c.encryption);
        check.names = {"first.txt", c.name};
        check.threads = 1;
        const CheckResult checked = check_archive(platform::current(), check);
        EXPECT_EQ(checked.outcome, CheckOutcome::intact) << checked.entry << ": " << checked.problem;
    }
}

TEST_F(ArchiveFileTest, NamesUseSlashesWithoutTheLeadingOneAndUtf8IsFlagged) {
    const std::string path = make("f", "data");
    // Named as a backup names them, which the writer stores as they are.
    const auto a = build(nullptr, {{test::backed_up_name("/home/me/a.txt"), path},
                                   {test::backed_up_name("/home/me/..\\..\\x.txt"), path},
                                   {test::backed_up_name("/home/caf\xC3\xA9.txt"), path},
                                   {test::backed_up_name("/home/bad\xE9.txt"), path}});
    EXPECT_EQ(a.entries[0].name, "home/me/a.txt");
    // A backslash is part of a POSIX file's name, not a separator.
    EXPECT_EQ(a.entries[1].name, "home/me/..\\..\\x.txt");
    EXPECT_EQ(a.entries[2].name, "home/caf\xC3\xA9.txt");
    EXPECT_EQ(a.entries[2].central_flags, 0x0802);
    EXPECT_EQ(a.entries[3].central_flags, 0x0002);  // not UTF-8: no flag
}

// The caller names the entries: the writer stores each name as it is given,
// and refuses only what the format cannot hold or takes for a folder's.
TEST_F(ArchiveFileTest, NamesAreStoredAsTheyAreGiven) {
    const std::string path = make("f", "data");
    const std::string longest(0xFFFF, 'a');
    const struct {
        std::string name;
        ArchiveResult result;
    } cases[] = {
        {"/home/me/a.txt", ArchiveResult::ok},
        {"C:/Users/me/a.txt", ArchiveResult::ok},
        {"//server/share/a.txt", ArchiveResult::ok},
        {"C:\\Users\\me.txt", ArchiveResult::ok},
        {longest, ArchiveResult::ok},
        {longest + "b", ArchiveResult::name_not_storable},
        {"home/me/", ArchiveResult::name_not_storable},
        {"", ArchiveResult::name_not_storable},
    };
    const std::string archive = dir / "given.zip";
    std::unique_ptr<Archive> h = test::create_archive(archive, nullptr);
    ASSERT_NE(h, nullptr);
    std::vector<std::string> stored;
    for (const auto& c : cases) {
        EXPECT_EQ(h->add(c.name, path), c.result) << c.name.substr(0, 40);
        if (c.result == ArchiveResult::ok) stored.push_back(c.name);
    }
    ASSERT_EQ(h->close(), ArchiveResult::ok);
    const auto a = test::read_archive(archive);
    ASSERT_EQ(a.entries.size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_TRUE(a.entries[i].name == stored[i]) << i;
}

TEST_F(ArchiveFileTest, AttributeWords) {
    const std::string plain = make("plain.txt", "text");
    const std::string readonly = make("ro.txt", "text");
    ::chmod(readonly.c_str(), 0444);
    std::string image = "MZ" + std::string(58, '\0') + std::string("\x40\0\0\0", 4) + std::string("PE\0\0", 4) +
                        std::string(100, '\0');
    const std::string program = make("p.bin", image);
    const std::string hidden = make(".hidden", "text");
    const std::string executable = make("run.sh", "#!/bin/sh\n");
    ::chmod(executable.c_str(), 0755);
    const auto a = build(nullptr, {{"a", plain}, {"b", readonly}, {"c", program}, {"d", hidden}, {"e", executable}});
    EXPECT_EQ(a.entries[0].external_attributes, 0x81800020u);
    EXPECT_EQ(a.entries[1].external_attributes, 0x81000021u);
    EXPECT_EQ(a.entries[2].external_attributes, 0x81C00020u);
    EXPECT_EQ(a.entries[3].external_attributes, 0x81800022u);
    EXPECT_EQ(a.entries[4].external_attributes, 0x81C00020u);
}

TEST_F(ArchiveFileTest, ProgramImageTestBoundaries) {
    auto image = [](uint32_t header_at, std::size_t size, const char* magic, const char* signature) {
        std::string bytes(size, '\0');
        bytes.replace(0, 2, magic, 2);
        for (int i = 0; i < 4; ++i) bytes[0x3C + i] = static_cast<char>(header_at >> (8 * i));
        if (header_at + 4 <= size) bytes.replace(header_at, 4, signature, 4);
        return bytes;
    };
    const struct {
        std::string bytes;
        bool executable;
    } cases[] = {
        {image(0x40, 200, "MZ", "PE\0\0"), true},      {image(0x40, 200, "MZ", "NE\0\0"), true},
        {image(0x40, 200, "MZ", "LE\0\0"), true},      {image(0x40, 200, "MZ", "MZ\0\0"), true},
        {image(0x40, 200, "MZ", "PX\0\0"), false},     {image(0x40, 200, "ZM", "PE\0\0"), false},
        {image(200 - 52, 200, "MZ", "PE\0\0"), false},  // offset + 52 not below the size
        {image(200 - 53, 200, "MZ", "PE\0\0"), true},  {std::string("MZ") + std::string(62, '\0'), false},  // 64 bytes
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string path = make("img" + std::to_string(i++), c.bytes);
        const auto a = build(nullptr, {{"x", path}});
        EXPECT_EQ((a.entries[0].external_attributes & 0x00400000) != 0, c.executable) << i;
    }
}

}  // namespace
}  // namespace tovik
