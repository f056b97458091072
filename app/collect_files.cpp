#include "app/collect_files.h"

#include <algorithm>

#include "platform/platform.h"

namespace tovik {

namespace {

using platform::EntryKind;
using platform::FolderEntry;
using platform::FolderId;

void walk(platform::Platform& os, const std::string& folder, FileList& list, std::string_view exclude,
          std::string_view include, std::vector<FolderId>& on_walk) {
    // Links to folders are followed, but never into a folder that this walk is
    // already inside: that would never end.
    const auto id = os.folder_id(folder);
    if (id && std::find(on_walk.begin(), on_walk.end(), *id) != on_walk.end()) return;
    if (id) on_walk.push_back(*id);

    os.list_folder(folder, [&](const FolderEntry& entry) {
        if (entry.kind == EntryKind::folder && !entry.name.starts_with('.')) {
            walk(os, platform::join_path(folder, entry.name), list, exclude, include, on_walk);
        }
    });
    // Only files hold data: FIFOs, sockets, devices and dangling links
    // (EntryKind::other) are passed over like folders.
    os.list_folder(folder, [&](const FolderEntry& entry) {
        if (entry.kind != EntryKind::file) return;
        if (passes_filter(entry.name, exclude, include)) list.push_back(platform::join_path(folder, entry.name));
    });

    if (id) on_walk.pop_back();
}

}  // namespace

bool passes_filter(std::string_view name, std::string_view exclude, std::string_view include) {
    const auto dot = name.find_last_of('.');
    const bool has_extension = dot != std::string_view::npos;
    const std::string_view extension = has_extension ? name.substr(dot) : std::string_view{};
    if (!include.empty()) return has_extension && include.find(extension) != std::string_view::npos;
    return !has_extension || exclude.find(extension) == std::string_view::npos;
}

void collect_files(const std::string& folder, FileList& list, std::string_view exclude, std::string_view include) {
    std::vector<FolderId> on_walk;
    walk(platform::current(), folder, list, exclude, include, on_walk);
}

}  // namespace tovik
