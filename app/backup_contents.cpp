// What a folder's backups hold, from their central directories alone: each
// backup's files by their paths below the backed-up folder, a folder of it
// opened, and a file's versions across all of them.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "app/archive_name.h"
#include "app/restore.h"
#include "reader/archive_index.h"
#include "reader/entry_extract.h"
#include "zip/record_layout.h"

namespace tovik {

namespace {

constexpr const char* kLink = "the entry is a link, which a restore never makes";
constexpr const char* kTwice = "the backup holds this name twice";
constexpr const char* kCase = "another entry has the same name but for case, which this disk does not tell apart";

// The folder every name lies in, for an archive that does not say which
// folder it backs up: the deepest one all names share.
std::string common_folder(const std::vector<ArchiveEntry>& entries) {
    if (entries.empty()) return {};
    std::string_view common = entries.front().name;
    common = common.substr(0, common.rfind('/') + 1);
    for (const ArchiveEntry& entry : entries) {
        while (!common.empty() && !std::string_view(entry.name).starts_with(common)) {
            common.remove_suffix(1);
            common = common.substr(0, common.rfind('/') + 1);
        }
    }
    return std::string(common);
}

// The archive's time, from its name: <base>_<date>_<hexadecimal>.zip.
int64_t time_from_name(const std::string& path) {
    const std::size_t slash = path.find_last_of(platform::kSeparators);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t last = name.rfind('_');
    if (last == std::string::npos || last == 0) return 0;
    const std::size_t before = name.rfind('_', last - 1);
    if (before == std::string::npos) return 0;
    const auto stamp = parse_archive_name(name, std::string_view(name).substr(0, before));
    return stamp ? stamp->time : 0;
}

// ASCII letters, and the Latin-1 ones of UTF-8 (Ä and ä), folded to one case.
std::string folded(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto& c = out[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (static_cast<unsigned char>(c) == 0xC3 && i + 1 < out.size()) {
            auto next = static_cast<unsigned char>(out[i + 1]);
            if (next >= 0x80 && next <= 0x9E && next != 0x97) out[i + 1] = static_cast<char>(next + 0x20);
            ++i;
        }
    }
    return out;
}

std::string_view last_part(std::string_view path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

bool file_holds(platform::Platform& os, platform::FileHandle file, uint64_t size, uint32_t crc) {
    std::vector<uint8_t> buffer(256 * 1024);
    uint32_t sum = 0;
    uint64_t total = 0;
    int64_t n = 0;
    while ((n = os.read_file(file, buffer.data(), static_cast<uint32_t>(buffer.size()))) > 0) {
        sum = continue_crc(sum, buffer.data(), static_cast<std::size_t>(n));
        total += static_cast<uint64_t>(n);
        if (total > size) break;
    }
    return n >= 0 && total == size && sum == crc;
}

BackupListing list_backup(platform::Platform& os, const std::string& archive_path) {
    BackupListing listing;
    listing.archive = archive_path;
    listing.time = time_from_name(archive_path);
    ArchiveIndex index = read_archive_index(os, archive_path);
    if (index.outcome != CheckOutcome::intact) {
        listing.outcome = index.outcome == CheckOutcome::damaged ? ListingOutcome::damaged : ListingOutcome::unreadable;
        listing.problem = index.problem;
        return listing;
    }
    const auto source = comment_source_folder(index.comment);
    listing.source_folder = source.value_or("");
    listing.complete = !comment_says_incomplete(index.comment);
    const std::string prefix = source ? entry_prefix_of(*source) : common_folder(index.entries);
    const NameRules rules = native_name_rules();
    std::unordered_set<std::string> seen;
    seen.reserve(index.entries.size());
    std::unordered_set<std::string> seen_folded;
    listing.items.reserve(index.entries.size());
    for (uint64_t i = 0; i < index.entries.size(); ++i) {
        const ArchiveEntry& entry = index.entries[i];
        BackupItem item;
        item.stored_name = entry.name;
        item.entry = i;
        item.size = entry.uncompressed;
        item.crc = entry.crc;
        item.modified = entry_modified(entry);
        item.encrypted = entry_encrypted(entry);
        const uint32_t mode = entry_unix_mode(entry);
        const uint32_t type = mode & kUnixTypeMask;
        item.folder = entry.name.ends_with('/') || type == kUnixTypeFolder ||
                      (type == 0 && (entry.external_attributes & platform::kAttrDirectory) != 0);
        if (type == kUnixTypeFile || type == kUnixTypeFolder) item.mode = mode & 07777;
        MappedName mapped = map_entry_name(entry.name, prefix, rules);
        item.path = mapped.path.empty() ? entry.name : std::move(mapped.path);
        item.refused = std::move(mapped.refused);
        if (item.refused.empty() && type == kUnixTypeLink) item.refused = kLink;
        if (item.refused.empty() && !seen.insert(item.path).second) item.refused = kTwice;
        if (item.refused.empty() && rules.ignores_case && !seen_folded.insert(folded(item.path)).second) {
            item.refused = kCase;
        }
        listing.items.push_back(std::move(item));
    }
    return listing;
}

std::vector<BackupArchive> folder_backups(platform::Platform& os, const BackupIdentity& identity) {
    return folder_backups(os, std::vector<BackupIdentity>{identity});
}

std::vector<BackupArchive> folder_backups(platform::Platform& os, const std::vector<BackupIdentity>& identities) {
    // Every origin is read anyway: the list is the backup's archives, newest
    // first.
    std::vector<BackupArchive> backups = backup_archives(os, identities).value_or(std::vector<BackupArchive>{});
    std::sort(backups.begin(), backups.end(),
              [](const BackupArchive& a, const BackupArchive& b) { return is_newer(a.stamp, b.stamp); });
    return backups;
}

std::vector<BackupRow> folder_contents(const BackupListing& listing, std::string_view folder) {
    std::string below(folder);
    if (!below.empty()) below += '/';
    std::map<std::string, BackupRow> folders;
    std::vector<BackupRow> files;
    for (const BackupItem& item : listing.items) {
        if (!item.refused.empty() || !std::string_view(item.path).starts_with(below)) continue;
        const std::string_view rest = std::string_view(item.path).substr(below.size());
        if (rest.empty()) continue;
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos && !item.folder) {
            files.push_back({std::string(rest), item.path, false, item.size, item.modified, 1});
            continue;
        }
        const std::string name(rest.substr(0, slash));
        BackupRow& row = folders[name];
        row.name = name;
        row.path = below + name;
        row.folder = true;
        if (item.folder) continue;
        row.size += item.size;
        row.modified = std::max(row.modified, item.modified);
        ++row.files;
    }
    std::vector<BackupRow> rows;
    rows.reserve(folders.size() + files.size());
    for (auto& [name, row] : folders) rows.push_back(std::move(row));
    std::sort(files.begin(), files.end(), [](const BackupRow& a, const BackupRow& b) { return a.name < b.name; });
    for (BackupRow& row : files) rows.push_back(std::move(row));
    return rows;
}

namespace {

// The distinct versions of the files `wanted` picks, in the listings'
// order (newest first), then by path.
template <typename Wanted>
std::vector<FileVersion> versions_of(const std::vector<BackupListing>& listings, Wanted wanted) {
    std::vector<FileVersion> versions;
    std::map<std::tuple<std::string, uint64_t, uint32_t>, std::size_t> found;
    for (std::size_t b = 0; b < listings.size(); ++b) {
        for (const BackupItem& item : listings[b].items) {
            if (item.folder || !item.refused.empty() || !wanted(item)) continue;
            const auto key = std::make_tuple(item.path, item.size, item.crc);
            const auto [at, added] = found.emplace(key, versions.size());
            if (added) versions.push_back({item.path, item.size, item.crc, item.modified, {}, false});
            FileVersion& version = versions[at->second];
            if (version.backups.empty() || version.backups.back() != b) version.backups.push_back(b);
        }
    }
    std::stable_sort(versions.begin(), versions.end(),
                     [](const FileVersion& a, const FileVersion& b) { return a.path < b.path; });
    return versions;
}

}  // namespace

std::vector<FileVersion> file_versions(platform::Platform& os, const std::vector<BackupListing>& listings,
                                       std::string_view path, const std::optional<std::string>& current_file) {
    std::vector<FileVersion> versions = versions_of(listings,
                                                    [&](const BackupItem& item) { return item.path == path; });
    if (current_file) {
        const uint64_t size = os.file_size(*current_file);
        for (FileVersion& version : versions) {
            if (version.size != size) continue;
            const platform::FileHandle file = os.open_source_file(*current_file).value_or(platform::kNoFile);
            if (file == platform::kNoFile) break;
            version.current = file_holds(os, file, version.size, version.crc);
            os.close_file(file);
            if (version.current) break;
        }
    }
    return versions;
}

std::vector<FileVersion> search_backups(const std::vector<BackupListing>& listings, std::string_view text) {
    const std::string wanted = folded(text);
    if (wanted.empty()) return {};
    std::unordered_map<std::string_view, bool> matches;
    return versions_of(listings, [&](const BackupItem& item) {
        const std::string_view name = last_part(item.path);
        const auto [at, added] = matches.emplace(name, false);
        if (added) at->second = folded(name).find(wanted) != std::string::npos;
        return at->second;
    });
}

}  // namespace tovik
