// Archives within the format's classic limits must stay byte for byte what
// they were: the classic fixtures were written before the large-archive
// extensions existed, the AES one when AES came. Times, attributes and the
// encryption's random bytes (header or salt) are fixed, so that the whole
// archive is deterministic.
//
// To write the fixtures anew (only after a deliberate format change), run the
// test with TOVIK_WRITE_FIXTURES=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>

#include "tests/support/test_archive.h"
#include "tests/support/test_platform.h"
#include "tests/support/zip_reader.h"
#include "zip/archive.h"

namespace tovik {
namespace {

// 2024-03-02 12:00:00 UTC in 100-nanosecond ticks since 1601.
constexpr uint64_t kFixedTime = 133'538'832'000'000'000;

std::string pseudo_random(std::size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<char>(seed >> 24);
    }
    return bytes;
}

struct FixtureFile {
    const char* entry_name;
    std::string content;
};

std::vector<FixtureFile> fixture_files() {
    std::string text;
    for (int i = 0; i < 120; ++i) text += "line " + std::to_string(i) + " of the readme, which compresses well\n";
    std::string mixed = pseudo_random(200'000, 7);
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        if (i % 5 != 0) mixed[i] = static_cast<char>('a' + static_cast<uint8_t>(mixed[i]) % 4);
    }
    std::string program = "MZ" + std::string(58, '\0') + std::string("\x40\0\0\0", 4) + "PE" + std::string(2, '\0');
    program += std::string(100, '\x90');
    return {{"backup/docs/readme.txt", text},
            {"backup/empty.dat", ""},
            {"backup/photo.gz", pseudo_random(3000, 3)},
            {"backup/data/mixed.bin", mixed},
            {"backup/prog.exe", program}};
}

struct Fixture {
    const char* password;
    Encryption encryption;
    const char* file;
};

// How a failure shows the parameter: the golden file's name, not the
// record's bytes.
void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.file; }

class FixtureTest : public ::testing::TestWithParam<Fixture> {};

TEST_P(FixtureTest, ArchiveIsByteForByteTheFixture) {
    const char* password = GetParam().password;
    test::TempDir dir;
    test::TestPlatform platform;
    platform.file_info = [](platform::FileInfo& info) {
        info.attributes = platform::kAttrArchive;
        info.owner_executable = false;
        info.access_time = kFixedTime + 10'000'000;
        info.write_time = kFixedTime;
        info.creation_time = kFixedTime - 86'400'0000000;
    };
    uint8_t next = 0;
    platform.random_source = [&next](uint8_t* buffer, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) buffer[i] = next += 37;
    };

    const std::string archive = dir / "fixture.zip";
    std::unique_ptr<Archive> h = test::create_archive(archive.c_str(), password, GetParam().encryption);
    ASSERT_NE(h, nullptr);
    int n = 0;
    for (const auto& file : fixture_files()) {
        const std::string source = dir / ("source" + std::to_string(n++));
        test::write_file(source, file.content);
        ASSERT_EQ(h->add(file.entry_name, source.c_str()), ArchiveResult::ok) << file.entry_name;
    }
    ASSERT_EQ(h->close(), ArchiveResult::ok);
    if (GetParam().encryption == Encryption::aes256) {
        ASSERT_TRUE(test::sevenzip_accepts(archive, password));
    } else {
        ASSERT_TRUE(test::unzip_accepts(archive, password ? password : ""));
    }

    const std::string fixture = std::string(TOVIK_FIXTURES_DIR) + "/" + GetParam().file;
    if (const char* write = std::getenv("TOVIK_WRITE_FIXTURES"); write != nullptr && write[0] == '1') {
        // Rewriting the fixture compares nothing: a run that must check
        // everything (scripts/test.sh) fails rather than skip.
        const char* require_all = std::getenv("TOVIK_REQUIRE_ALL");
        ASSERT_FALSE(require_all != nullptr && std::string(require_all) == "1")
            << "TOVIK_WRITE_FIXTURES=1 would skip the comparison, and TOVIK_REQUIRE_ALL=1 forbids skips";
        test::write_file(fixture, test::read_file(archive));
        GTEST_SKIP() << "fixture written: " << fixture;
    }
    ASSERT_TRUE(test::exists(fixture)) << fixture;
    EXPECT_TRUE(test::read_file(archive) == test::read_file(fixture)) << "the archive differs from " << fixture;
}

// The byte comparison above holds the golden files to whatever the writer
// made when they were written: a fault of the writer then is kept in them.
// Readers that share nothing with it say whether they hold the sources.
TEST_P(FixtureTest, GoldenArchiveHoldsItsSourcesForIndependentReaders) {
    test::TempDir dir;
    const std::string fixture = std::string(TOVIK_FIXTURES_DIR) + "/" + GetParam().file;
    ASSERT_TRUE(test::exists(fixture)) << fixture;
    const std::string password = GetParam().password != nullptr ? GetParam().password : "";
    std::string command = "python3 '" TOVIK_ENTRIES_MATCH "' '" + fixture + "' '" + password + "'";
    int n = 0;
    for (const auto& file : fixture_files()) {
        const std::string source = dir / ("source" + std::to_string(n++));
        test::write_file(source, file.content);
        command += std::string(" '") + file.entry_name + "=" + source + "'";
    }
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, FixtureTest,
                         ::testing::Values(Fixture{nullptr, Encryption::zip_crypto, "classic-plain.zip"},
                                           Fixture{"fixture password", Encryption::zip_crypto, "classic-encrypted.zip"},
                                           Fixture{"fixture password", Encryption::aes256, "aes-encrypted.zip"}),
                         // Named after the golden file, so that a failure says which one.
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace tovik
