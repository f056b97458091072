#include "app/collect_files.h"

#include <algorithm>
#include <set>

#include "app/archive_name.h"

namespace tovik {

namespace {

using platform::EntryKind;
using platform::FolderEntry;
using platform::FolderId;

struct Walk {
    platform::Files& os;
    const CollectRules& rules;
    Collection& collection;
    const std::string& root;
    // Every folder entered so far. Links to folders are followed, but a
    // folder is entered only under the first path that reaches it: links
    // that lead back up would never end, and links that fan out to the same
    // folders would multiply the work with each level.
    std::set<FolderId> entered;
    bool stopped = false;

    bool excluded(std::string_view name) const {
        return std::any_of(rules.excluded_folders.begin(), rules.excluded_folders.end(),
                           [name](const std::string& excluded) { return platform::same_entry_name(name, excluded); });
    }

    // A link whose target cannot be reached may stand for a file or a
    // folder. Where the settings leave it out either way (a folder name in
    // ExcludeFolders, or an extension that the file filter refuses, which a
    // folder's name would hardly carry), the user chose to lose nothing of
    // it, and it is not reported.
    bool left_out_by_choice(std::string_view name) const {
        return excluded(name) ||
               (name.find_last_of('.') != std::string_view::npos && !passes_filter(name, rules.exclude, rules.include));
    }

    // A folder with a CACHEDIR.TAG that begins with the signature holds
    // what can be made again; the tag without it marks nothing.
    static constexpr std::string_view kCacheDirTag = "CACHEDIR.TAG";
    bool is_cache(const std::string& path) const {
        const platform::FileHandle tag =
            os.open_source_file(platform::join_path(path, kCacheDirTag)).value_or(platform::kNoFile);
        if (tag == platform::kNoFile) return false;
        char start[kCacheDirSignature.size()];
        const int64_t n = os.read_file(tag, start, sizeof start);
        os.close_file(tag);
        return n == static_cast<int64_t>(sizeof start) && std::string_view(start, sizeof start) == kCacheDirSignature;
    }

    void passed_over(const std::string& parent, const std::string& name) {
        ++collection.dot_folders_passed;
        if (collection.first_dot_folders.size() >= kDotFoldersNamed) return;
        // Below the folder backed up, as the user knows it; the root's own
        // path would only repeat what the archive's name says.
        std::string below = parent.size() > root.size() ? parent.substr(root.size()) : std::string();
        while (!below.empty() && platform::kSeparators.find(below.front()) != std::string_view::npos) below.erase(0, 1);
        collection.first_dot_folders.push_back(below.empty() ? name : platform::join_path(below, name));
    }

    void folder(const std::string& path, bool is_root) {
        if (stopped || (rules.stop && rules.stop())) {
            stopped = true;
            return;
        }
        bool holds_archives = false;
        if (const auto id = os.folder_id(path)) {
            if (!is_root && (id == rules.skip || id == rules.archive_folder)) return;
            if (!entered.insert(*id).second) return;
            holds_archives = id == rules.archive_folder;
        }

        // One listing serves both kinds of entry, and tells whether the
        // folder may be a cache: only a folder that lists a tag has its tag
        // opened. This folder's own files and links are taken as it is
        // listed, then moved behind its subfolders' once those are walked:
        // no copy of the listing is held meanwhile.
        std::vector<std::string> subfolders;
        std::vector<std::string> dot_folders;
        const std::size_t first_file = collection.files.size();
        const std::size_t first_link = collection.unreachable_links.size();
        uint64_t own_bytes = 0;
        bool tagged = false;
        const platform::Done listed = os.list_folder(path, [&](const FolderEntry& entry) {
            switch (entry.kind) {
                case EntryKind::folder:
                    // The listing's entries for this folder and its parent
                    // are no folders below it.
                    if (entry.name == "." || entry.name == "..") break;
                    // A name the user excluded is their choice, whatever it begins with.
                    if (excluded(entry.name)) break;
                    if (entry.name.starts_with('.') && !rules.dot_folders) {
                        dot_folders.push_back(entry.name);
                        break;
                    }
                    subfolders.push_back(entry.name);
                    break;
                case EntryKind::unreachable:
                    if (!left_out_by_choice(entry.name)) {
                        collection.unreachable_links.push_back({platform::join_path(path, entry.name), entry.reason});
                    }
                    break;
                case EntryKind::file:
                    // The folder backed up was asked for, tag or not.
                    if (!is_root && platform::same_entry_name(entry.name, kCacheDirTag)) tagged = true;
                    if (holds_archives && is_archive_name(entry.name, rules.archive_base)) break;
                    if (passes_filter(entry.name, rules.exclude, rules.include)) {
                        collection.files.push_back(platform::join_path(path, entry.name));
                        own_bytes += entry.size;
                    }
                    break;
                // Only files hold data: FIFOs, sockets and devices are
                // passed over like folders.
                case EntryKind::other: break;
            }
        });
        // A folder that cannot be listed may still let its tag be read.
        if ((tagged || (!listed && !is_root)) && is_cache(path)) {
            collection.files.resize(first_file);
            collection.unreachable_links.resize(first_link);
            return;
        }
        collection.bytes += own_bytes;
        for (const std::string& name : dot_folders) passed_over(path, name);
        const std::size_t own_files_end = collection.files.size();
        const std::size_t own_links_end = collection.unreachable_links.size();
        for (const std::string& name : subfolders) folder(platform::join_path(path, name), false);
        if (stopped) {
            // Stopped below: as before any listing, the walk ends ahead of
            // this folder's own entries.
            collection.files.erase(collection.files.begin() + first_file, collection.files.begin() + own_files_end);
            collection.unreachable_links.erase(collection.unreachable_links.begin() + first_link,
                                               collection.unreachable_links.begin() + own_links_end);
            return;
        }
        std::rotate(collection.files.begin() + first_file, collection.files.begin() + own_files_end,
                    collection.files.end());
        std::rotate(collection.unreachable_links.begin() + first_link,
                    collection.unreachable_links.begin() + own_links_end, collection.unreachable_links.end());
        if (!listed) collection.unlisted_folders.push_back(path);
    }
};

}  // namespace

bool passes_filter(std::string_view name, std::string_view exclude, std::string_view include) {
    const auto dot = name.find_last_of('.');
    const bool has_extension = dot != std::string_view::npos;
    const std::string_view extension = has_extension ? name.substr(dot) : std::string_view{};
    if (!include.empty()) return has_extension && include.find(extension) != std::string_view::npos;
    return !has_extension || exclude.find(extension) == std::string_view::npos;
}

std::vector<std::string> folder_names(std::string_view list) {
    std::vector<std::string> names;
    while (!list.empty()) {
        const auto end = list.find(';');
        std::string_view name = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
        const auto first = name.find_first_not_of(" \t");
        if (first == std::string_view::npos) continue;
        name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
        names.emplace_back(name);
    }
    return names;
}

void collect_files(platform::Files& os, const std::string& folder, const CollectRules& rules, Collection& collection) {
    Walk walk{os, rules, collection, folder, {}, false};
    walk.folder(folder, true);
}

}  // namespace tovik
