#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reader/archive_index.h"
#include "reader/entry_extract.h"
#include "tests/support/test_archive.h"
#include "tests/support/test_platform.h"
#include "zip/archive.h"
#include "zip/bytes.h"

namespace tovik {
namespace {

// An archive of one file, `content`, protected as asked.
std::string one_file_archive(const test::TempDir& dir, const std::string& content, const char* password,
                             Encryption encryption = Encryption::zip_crypto) {
    test::write_file(dir / "file", content);
    auto archive = test::create_archive(dir / "a.zip", password, encryption);
    EXPECT_EQ(archive->add("file", dir / "file"), ArchiveResult::ok);
    EXPECT_EQ(archive->close(), ArchiveResult::ok);
    return dir / "a.zip";
}

struct Extracted {
    ExtractResult result;
    std::string bytes;
};

Extracted extract_first(const std::string& path, std::optional<std::string> password) {
    platform::Platform& os = platform::current();
    const ArchiveIndex index = read_archive_index(os, path);
    EXPECT_EQ(index.outcome, CheckOutcome::intact) << index.problem;
    const platform::FileHandle file = os.open_source_file(path).value_or(platform::kNoFile);
    Extracted out;
    {
        EntryExtractor extractor(os, file, index, std::move(password));
        out.result = extractor.extract(index.entries.at(0), [&](const uint8_t* bytes, std::size_t n) {
            out.bytes.append(reinterpret_cast<const char*>(bytes), n);
            return true;
        });
    }
    os.close_file(file);
    return out;
}

TEST(EntryExtract, EveryProtectionGivesTheBytesBackAndAWrongPasswordIsTold) {
    const struct {
        const char* password;
        Encryption encryption;
    } cases[] = {{nullptr, Encryption::zip_crypto}, {"pw", Encryption::zip_crypto}, {"pw", Encryption::aes256}};
    for (const auto& c : cases) {
        test::TempDir dir;
        const std::string content(300000, 'x');
        const std::string path = one_file_archive(dir, content + "tail", c.password, c.encryption);
        const Extracted right = extract_first(path, c.password ? std::optional<std::string>(c.password) : std::nullopt);
        EXPECT_EQ(right.result.outcome, CheckOutcome::intact) << right.result.problem;
        EXPECT_EQ(right.bytes, content + "tail");
        if (c.password != nullptr) {
            const Extracted wrong = extract_first(path, std::string("not it"));
            EXPECT_TRUE(wrong.result.wrong_password);
            EXPECT_TRUE(wrong.bytes.empty());
        }
    }
}

TEST(EntryExtract, AnEntryThatInflatesPastItsDeclaredSizeStopsThere) {
    test::TempDir dir;
    const std::string path = one_file_archive(dir, std::string(8 << 20, '\0'), nullptr);
    // Both headers declare 1,000 bytes.
    std::string bytes = test::read_file(path);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    ASSERT_EQ(get32(data + 22), 8u << 20);
    const uint8_t declared[4] = {0xE8, 0x03, 0, 0};
    bytes.replace(22, 4, reinterpret_cast<const char*>(declared), 4);
    bytes.replace(central + 24, 4, reinterpret_cast<const char*>(declared), 4);
    std::remove(path.c_str());
    test::write_file(path, bytes);
    const Extracted out = extract_first(path, std::nullopt);
    EXPECT_EQ(out.result.outcome, CheckOutcome::damaged);
    EXPECT_EQ(out.bytes.size(), 1000u);
}

}  // namespace
}  // namespace tovik
