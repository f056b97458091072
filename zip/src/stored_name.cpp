// The name an entry is stored under, which the caller gives ready-made: what
// the format takes of it, and what it decides (the UTF-8 flag, and whether
// the data is stored as it is).
#include "zip/src/stored_name_internal.h"

#include <algorithm>
#include <string_view>

#include "platform/files.h"
#include "zip/record_layout.h"

namespace tovik {

namespace {

constexpr std::string_view kStoredSuffixes[] = {".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        uint32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (extra == 3 && (code < 0x10000 || code > 0x10FFFF))) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

bool has_non_ascii(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

bool is_precompressed_name(const std::string& name) {
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos) return false;
    const std::string_view tail = std::string_view(name).substr(dot);
    return std::any_of(std::begin(kStoredSuffixes), std::end(kStoredSuffixes),
                       [tail](std::string_view suffix) { return platform::equal_ignoring_case(tail, suffix); });
}

ArchiveResult name_entry(const char* entry_name, bool names_are_utf8, EntryRecord& record) {
    if (entry_name == nullptr || entry_name[0] == '\0') return ArchiveResult::name_not_storable;
    const std::string_view name(entry_name);
    // Readers take a name that ends in '/' for a folder's, and the writer
    // adds files only.
    if (name.size() > kMaxEntryNameLength || name.back() == '/') return ArchiveResult::name_not_storable;
    record.name = name;
    record.method = is_precompressed_name(record.name) ? kMethodStored : kMethodDeflated;
    // Non-ASCII names carry the UTF-8 flag when the system's names are
    // UTF-8; otherwise readers must guess their code page.
    record.flags = record.local_flags = has_non_ascii(name) && names_are_utf8 && is_valid_utf8(name) ? kFlagUtf8Name
                                                                                                     : 0;
    return ArchiveResult::ok;
}

}  // namespace tovik
