#include "app/entry_naming.h"

#include "zip/record_layout.h"

namespace tovik {

std::string stored_entry_name(std::string_view path, const PathConvention& paths) {
    std::string name(path);
    for (char& c : name) {
        if (paths.separators.find(c) != std::string_view::npos) c = '/';
    }
    if (paths.drops_leading_separators) name.erase(0, name.find_first_not_of('/'));
    if (name.size() > kMaxEntryNameLength) name.clear();
    return name;
}

std::string stored_folder_prefix(std::string_view folder, const PathConvention& paths) {
    // The stored name of a file in the folder, without the file's own name.
    std::string inside(folder);
    if (!inside.empty() && paths.separators.find(inside.back()) == std::string_view::npos) inside += paths.separator;
    inside += 'x';
    std::string name = stored_entry_name(inside, paths);
    if (name.size() < 2) return {};
    name.pop_back();
    return name;
}

}  // namespace tovik
