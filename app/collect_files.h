#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tovik {

// Full paths of the files to back up, in the order they become entries.
using FileList = std::vector<std::string>;

struct CollectRules {
    std::string_view exclude;
    std::string_view include;
    // So that no backup takes in the earlier ones: the backup folder is
    // never entered when it lies inside the source, nor is the folder that
    // this run's archive goes into; when that folder is the source itself
    // (Folder is the source's parent), the archives in it named after
    // `archive_base` are passed over.
    std::optional<platform::FolderId> skip;
    std::optional<platform::FolderId> archive_folder;
    std::string_view archive_base;
    // Asked before each folder; true ends the walk at once (Abort).
    std::function<bool()> stop;
    // Names of folders that are not entered, wherever they are below the
    // source (node_modules, target): the user's choice, so not reported.
    std::vector<std::string> excluded_folders;
    // Folders whose names begin with a full stop (DotFolders=1) are entered.
    bool dot_folders = false;
};

struct LeftOut {
    std::string path;
    std::string reason;
};

// The first bytes of a CACHEDIR.TAG file that marks its folder as a cache,
// which a backup leaves out.
inline constexpr std::string_view kCacheDirSignature = "Signature: 8a477f597d28d172789f06886806bc55";

// The names of an ExcludeFolders list: separated by ';', blanks around each
// dropped, empty ones passed over.
std::vector<std::string> folder_names(std::string_view list);

struct Collection {
    FileList files;
    // Their sizes when they were collected, added up.
    uint64_t bytes = 0;
    // Folders that could not be listed: nothing below them is in `files`.
    std::vector<std::string> unlisted_folders;
    // Links whose target could not be reached, with the reason.
    std::vector<LeftOut> unreachable_links;
    // Folders not entered because their names begin with a full stop. A
    // home folder holds dozens (.ssh, .thunderbird, .local) and some of them
    // matter, so the run names them rather than dropping them unseen: how
    // many, and the first few as paths below the folder backed up.
    uint64_t dot_folders_passed = 0;
    std::vector<std::string> first_dot_folders;
};

// How many of the folders passed over for their full stop are named.
inline constexpr std::size_t kDotFoldersNamed = 3;

// Appends every file below `folder` that passes the extension filter. Within
// each folder the files of its subfolders (depth first, in listing order) come
// before its own; folders whose names begin with a full stop are not entered
// unless the rules say so (and are counted in the collection), nor folders of an excluded name or marked as caches (below the root), and
// no folder is entered twice, whatever links lead to it again.
void collect_files(platform::Files& os, const std::string& folder, const CollectRules& rules, Collection& collection);

// Whether a file of this name passes the filter: with Include set, its
// extension (from the last full stop) must occur in Include; otherwise it must
// have none or one that does not occur in Exclude. Case counts.
bool passes_filter(std::string_view name, std::string_view exclude, std::string_view include);

}  // namespace tovik
