#include "app/backup_archives.h"

#include <algorithm>
#include <tuple>

#include "app/entry_naming.h"

namespace tovik {

BackupIdentity backup_identity(std::string_view backup_folder, std::string_view source_folder) {
    BackupIdentity identity;
    identity.base = backup_name(source_folder);
    identity.folder = std::string(backup_folder) + platform::kSeparator + identity.base;
    identity.origin = origin_comment(source_folder);
    identity.entry_prefix = stored_folder_prefix(source_folder);
    return identity;
}

std::vector<BackupIdentity> backup_identities(std::string_view backup_folder, std::string_view folder,
                                              const std::vector<std::string>& earlier) {
    std::vector<BackupIdentity> identities{backup_identity(backup_folder, folder)};
    for (const std::string& place : earlier) identities.push_back(backup_identity(backup_folder, place));
    return identities;
}

std::optional<std::vector<NamedArchive>> named_archives(platform::Platform& os, const std::string& folder,
                                                        std::string_view base) {
    std::vector<NamedArchive> named;
    const platform::Done listed = os.list_folder(folder, [&](const platform::FolderEntry& entry) {
        if (entry.kind != platform::EntryKind::file || entry.is_link) return;
        if (const auto stamp = parse_archive_name(entry.name, base); stamp && !stamp->unfinished) {
            named.push_back({entry.name, *stamp, entry.size});
        }
    });
    if (!listed) return std::nullopt;
    return named;
}

bool is_archive_of(const ArchiveOrigin& origin, const BackupIdentity& identity) {
    if (origin.first_entry.empty()) return false;
    // An incomplete run's comment says so on a line of its own, after the
    // origin's.
    const std::string_view origin_line = comment_origin_line(origin.comment);
    if (is_origin_comment(origin_line)) return platform::same_entry_name(origin_line, identity.origin);
    // Before comments named the folder, only the entries' names tell, and
    // they must tell it exactly: the backup of a folder nested in this one
    // under the same name lies below it too, and one of another comment is
    // no archive of ours.
    const std::string& prefix = identity.entry_prefix;
    return origin.comment.empty() && !prefix.empty() && platform::same_entry_name(origin.entries_folder, prefix);
}

bool is_newer(const ArchiveStamp& a, const ArchiveStamp& b) {
    return std::tie(a.time, a.date) > std::tie(b.time, b.date);
}

std::optional<BackupArchive> newest_archive(platform::Platform& os, const BackupIdentity& identity,
                                            ArchiveWanted wanted) {
    auto named = named_archives(os, identity.folder, identity.base);
    if (!named) return std::nullopt;
    // Newest first: only as many origins are read as it takes.
    std::sort(named->begin(), named->end(),
              [](const NamedArchive& a, const NamedArchive& b) { return is_newer(a.stamp, b.stamp); });
    for (const NamedArchive& found : *named) {
        std::string path = platform::join_path(identity.folder, found.name);
        const auto origin = read_archive_origin(os, path);
        if (!origin || !is_archive_of(*origin, identity)) continue;
        const bool complete = !comment_says_incomplete(origin->comment);
        if (wanted == ArchiveWanted::complete && !complete) continue;
        return BackupArchive{std::move(path), found.stamp, found.size, complete};
    }
    return std::nullopt;
}

std::optional<std::vector<BackupArchive>> backup_archives(platform::Platform& os, const BackupIdentity& identity) {
    auto named = named_archives(os, identity.folder, identity.base);
    if (!named) return std::nullopt;
    std::vector<BackupArchive> archives;
    for (const NamedArchive& found : *named) {
        std::string path = platform::join_path(identity.folder, found.name);
        const auto origin = read_archive_origin(os, path);
        if (!origin || !is_archive_of(*origin, identity)) continue;
        archives.push_back({std::move(path), found.stamp, found.size, !comment_says_incomplete(origin->comment)});
    }
    return archives;
}

std::optional<BackupArchive> newest_archive(platform::Platform& os, const std::vector<BackupIdentity>& identities,
                                            ArchiveWanted wanted) {
    std::optional<BackupArchive> newest;
    for (const BackupIdentity& identity : identities) {
        auto found = newest_archive(os, identity, wanted);
        if (found && (!newest || is_newer(found->stamp, newest->stamp))) newest = std::move(found);
    }
    return newest;
}

std::optional<std::vector<BackupArchive>> backup_archives(platform::Platform& os,
                                                          const std::vector<BackupIdentity>& identities) {
    std::optional<std::vector<BackupArchive>> all;
    for (const BackupIdentity& identity : identities) {
        auto archives = backup_archives(os, identity);
        if (!archives) continue;
        if (!all) all.emplace();
        all->insert(all->end(), std::make_move_iterator(archives->begin()), std::make_move_iterator(archives->end()));
    }
    return all;
}

}  // namespace tovik
