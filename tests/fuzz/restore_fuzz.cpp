// Hostile entry names given to the restore's name logic, under both systems'
// rules: a name it takes is always a path strictly below the folder restored
// into, made of plain names only, and under Windows' rules one that Windows
// reads as the same path. The first byte picks the folder the archive says
// it backs up; the rest is the stored name.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/restore.h"

namespace {

void check_taken(std::string_view path, bool windows) {
    if (path.empty() || path.front() == '/' || path.back() == '/') std::abort();
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") std::abort();
        if (windows && part.find_first_of("\\:<>\"|?*") != std::string_view::npos) std::abort();
        if (windows && (part.back() == '.' || part.back() == ' ')) std::abort();
        start = end + 1;
    }
    if (path.find('\0') != std::string_view::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const kFolders[] = {"/home/me/Files", "/", "C:\\Users\\me", "C:\\", "\\\\server\\share"};
    const std::string prefix = tovik::entry_prefix_of(kFolders[data[0] % 5]);
    const std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);
    for (const bool windows : {false, true}) {
        const tovik::MappedName mapped = tovik::map_entry_name(name, prefix, tovik::NameRules{windows, windows});
        if (mapped.refused.empty()) {
            check_taken(mapped.path, windows);
            // Below the folder: the stored name is the prefix and the path.
            if (std::string_view(prefix + mapped.path) != name && prefix + mapped.path + "/" != name) std::abort();
        } else if (!mapped.path.empty()) {
            std::abort();
        }
    }
    return 0;
}
