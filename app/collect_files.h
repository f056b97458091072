#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// Full paths of the files to back up, in the order they become entries.
using FileList = std::vector<std::string>;

// Appends every file below `folder` that passes the extension filter. Within
// each folder the files of its subfolders (depth first, in listing order) come
// before its own; folders whose names begin with a full stop are not entered.
void collect_files(const std::string& folder, FileList& list, std::string_view exclude, std::string_view include);

// Whether a file of this name passes the filter: with Include set, its
// extension (from the last full stop) must occur in Include; otherwise it must
// have none or one that does not occur in Exclude. Case counts.
bool passes_filter(std::string_view name, std::string_view exclude, std::string_view include);

}  // namespace tovik
