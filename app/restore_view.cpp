#include "app/restore_view.h"

#include <algorithm>
#include <cstdio>

#include "app/archive_name.h"
#include "app/printable.h"
#include "app/progress_text.h"
#include "app/remembered_folders.h"
#include "app/when_text.h"

namespace tovik {

namespace {

// The folder that holds `path`, and the name within it; none at a root
// ("/", "C:\"), which is no backed-up folder to look for.
std::optional<std::pair<std::string, std::string>> split_last(const std::string& path) {
    const std::size_t at = path.find_last_of(platform::kSeparators);
    if (at == std::string::npos || at + 1 == path.size()) return std::nullopt;
    std::string folder = path.substr(0, at);
    if (folder.empty() || folder.back() == ':' ||
        folder.find_first_not_of(platform::kSeparators) == std::string::npos) {
        return std::nullopt;
    }
    return std::make_pair(std::move(folder), path.substr(at + 1));
}

std::string folder_of(const std::string& path) {
    const std::size_t at = path.find_last_of(platform::kSeparators);
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

std::string name_of(const std::string& path) {
    const std::size_t at = path.find_last_of(platform::kSeparators);
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string files_text(uint64_t n) { return count_text(n) + (n == 1 ? " file" : " files"); }

}  // namespace

RestorePlace restore_place(platform::Platform& os, std::string_view backup_folder, const std::string& path) {
    RestorePlace place;
    const std::string full = os.normalize_source_path(path);
    if (backup_folder.empty()) {
        place.problem = "No backup folder is set: choose one in the settings.";
        return place;
    }
    // A file was backed up with its folder; a missing path (deleted since)
    // may have been either, and is looked for as both.
    const bool file = os.path_kind(full) == platform::PathKind::file;
    std::string candidate = full;
    std::string below;
    if (file) {
        const auto split = split_last(full);
        if (split) {
            candidate = split->first;
            below = split->second;
        }
    }
    const RememberedFolders listed = read_remembered_folders(os);
    for (;;) {
        const auto entry = find_remembered_folder(listed, candidate);
        std::vector<BackupIdentity> identities = backup_identities(
            backup_folder, candidate, entry ? listed.folders[*entry].earlier : std::vector<std::string>{});
        if (!folder_backups(os, identities).empty()) {
            place.folder = candidate;
            place.identity = std::move(identities.front());
            place.earlier.assign(std::make_move_iterator(identities.begin() + 1),
                                 std::make_move_iterator(identities.end()));
            place.below = below;
            place.file = file;
            return place;
        }
        const auto split = split_last(candidate);
        if (!split) break;
        below = below.empty() ? split->second : split->second + "/" + below;
        candidate = split->first;
    }
    place.problem = "No backup of " + printable(full) + " or of a folder that holds it is in " +
                    printable(backup_folder) + ".";
    return place;
}

RestorePlace archive_place(platform::Platform& os, const std::string& archive) {
    RestorePlace place;
    const BackupListing listing = list_backup(os, archive);
    if (listing.outcome != ListingOutcome::read) {
        place.problem = printable(archive) + " cannot be read as a backup: " + listing.problem;
        return place;
    }
    place.folder = listing.source_folder;
    if (place.folder.empty()) {
        place.lone_archive = archive;
        return place;
    }
    place.identity = backup_identity(folder_of(folder_of(archive)), place.folder);
    place.identity.folder = folder_of(archive);
    // A copy renamed by hand is not among the backups its name would say.
    if (!parse_archive_name(name_of(archive), place.identity.base)) place.lone_archive = archive;
    return place;
}

RestorePlace window_place(platform::Platform& os, std::string_view backup_folder, const std::string& path) {
    if (os.path_kind(path) == platform::PathKind::file) {
        RestorePlace place = archive_place(os, path);
        if (!place.folder.empty()) return place;
    }
    return restore_place(os, backup_folder, path);
}

std::string original_place(const RestorePlace& place) { return place.folder; }

std::vector<BackupArchive> place_backups(platform::Platform& os, const RestorePlace& place) {
    if (!place.lone_archive.empty()) {
        const BackupListing listing = list_backup(os, place.lone_archive);
        if (listing.outcome != ListingOutcome::read) return {};
        const platform::LocalTime t = os.local_time(listing.time);
        const ArchiveStamp stamp{static_cast<uint32_t>(t.date.year * 10000 + t.date.month * 100 + t.date.day),
                                 static_cast<uint32_t>(listing.time), false};
        return {{place.lone_archive, stamp, os.file_size(place.lone_archive), listing.complete}};
    }
    if (place.folder.empty()) return {};
    std::vector<BackupIdentity> identities{place.identity};
    identities.insert(identities.end(), place.earlier.begin(), place.earlier.end());
    return folder_backups(os, identities);
}

std::vector<BackupChoiceRow> backup_choice_rows(platform::Platform& os, const std::vector<BackupArchive>& backups) {
    const platform::LocalTime now = os.local_time(os.now_seconds());
    std::vector<BackupChoiceRow> rows;
    rows.reserve(backups.size());
    for (const BackupArchive& backup : backups) {
        rows.push_back({backup_time_text(os.local_time(archive_seconds(backup.stamp)), now),
                        backup.complete ? "complete" : "incomplete", size_text(backup.size)});
    }
    return rows;
}

std::string parent_folder(std::string_view folder) {
    const std::size_t at = folder.rfind('/');
    return at == std::string_view::npos ? std::string() : std::string(folder.substr(0, at));
}

std::string child_path(std::string_view folder, std::string_view name) {
    return folder.empty() ? std::string(name) : std::string(folder) + "/" + std::string(name);
}

std::string location_text(std::string_view backed_up_folder, std::string_view folder) {
    const std::size_t at = backed_up_folder.find_last_of(platform::kSeparators);
    std::string text = printable(at == std::string_view::npos || at + 1 == backed_up_folder.size()
                                     ? backed_up_folder
                                     : backed_up_folder.substr(at + 1));
    std::size_t begin = 0;
    while (begin < folder.size()) {
        std::size_t end = folder.find('/', begin);
        if (end == std::string_view::npos) end = folder.size();
        text += " / " + printable(folder.substr(begin, end - begin));
        begin = end + 1;
    }
    return text;
}

std::string local_minute_text(platform::Platform& os, int64_t seconds) {
    const platform::LocalTime t = os.local_time(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.date.year, t.date.month, t.date.day, t.hour,
                  t.minute);
    return text;
}

ContentRow content_row(platform::Platform& os, const BackupRow& row) {
    return {printable(row.name), row.folder ? files_text(row.files) + ", " + size_text(row.size) : size_text(row.size),
            local_minute_text(os, row.modified)};
}

std::vector<std::string> paths_to_restore(std::string_view folder, const std::vector<std::string>& selected) {
    if (!selected.empty()) return selected;
    if (folder.empty()) return {};
    return {std::string(folder)};
}

std::vector<VersionRow> version_rows(platform::Platform& os, const std::vector<BackupArchive>& backups,
                                     const std::vector<FileVersion>& versions) {
    const std::vector<BackupChoiceRow> choices = backup_choice_rows(os, backups);
    // A version in many backups names the newest few; the rest are counted.
    constexpr std::size_t kNamed = 3;
    std::vector<VersionRow> rows;
    rows.reserve(versions.size());
    for (const FileVersion& version : versions) {
        VersionRow row;
        row.path = version.path;
        row.size = size_text(version.size);
        row.modified = local_minute_text(os, version.modified);
        row.current = version.current ? "on the disk now" : "";
        std::vector<std::size_t> in;
        for (std::size_t index : version.backups) {
            if (index < choices.size()) in.push_back(index);
        }
        if (!in.empty()) {
            row.newest = in.front();
            for (std::size_t index : in) row.newest = std::min(row.newest, index);
        }
        row.backups = in.size() == 1 ? "in 1 backup" : "in " + count_text(in.size()) + " backups";
        for (std::size_t i = 0; i < in.size() && i < kNamed; ++i) {
            row.backups += (i == 0 ? ": " : ", ") + choices[in[i]].when;
        }
        if (in.size() > kNamed) row.backups += ", …";
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string disk_path(std::string_view folder, std::string_view path) {
    std::string full(folder);
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string_view::npos) end = path.size();
        full = platform::join_path(full, path.substr(begin, end - begin));
        begin = end + 1;
    }
    return full;
}

ConflictQuestion conflict_question(platform::Platform& os, const RestoreConflict& conflict) {
    const platform::LocalTime now = os.local_time(os.now_seconds());
    ConflictQuestion question;
    const std::string where = printable(folder_of(conflict.target));
    const std::string name = printable(name_of(conflict.target));
    if (!conflict.existing_is_file) {
        question.text = name + " in " + where + " is not a file (a link or something else stands there).";
        question.detail = "In the backup: " + size_text(conflict.restored_size) + ", changed " +
                          backup_time_text(os.local_time(conflict.restored_modified), now) + ".";
        return question;
    }
    question.text = name + " is already in " + where + " and differs from the backup's copy.";
    question.detail = "There now: " + size_text(conflict.existing_size) + ", changed " +
                      backup_time_text(os.local_time(conflict.existing_modified), now) +
                      ".\nIn the backup: " + size_text(conflict.restored_size) + ", changed " +
                      backup_time_text(os.local_time(conflict.restored_modified), now) + ".";
    return question;
}

std::string password_question(const std::string& archive, int attempt) {
    return std::string(attempt > 1 ? "Wrong password. " : "") + "The backup " + printable(name_of(archive)) +
           " does not open with the password in the settings: it was made with another one. Its password:";
}

std::string restore_result_text(const RestoreSummary& summary) {
    std::string text = printable(restore_summary_text(summary));
    for (const std::string& line : restore_detail_lines(summary)) text += "\n" + printable(line);
    return text;
}

std::string versions_heading(std::string_view path, std::size_t versions) {
    std::string heading = "Versions of ";
    heading += printable(path);
    if (versions == 0) heading += ": none of the backups holds it";
    return heading;
}

std::string found_heading(std::string_view text, std::size_t versions) {
    std::string heading;
    if (versions == 0) {
        heading = "No file's name in the backups holds \"";
        heading += printable(text);
        heading += '"';
        return heading;
    }
    heading = count_text(versions);
    heading += versions == 1 ? " version" : " versions";
    heading += " of files whose name holds \"";
    heading += printable(text);
    heading += "\", in all backups";
    return heading;
}

}  // namespace tovik
