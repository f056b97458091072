#include "app/run_backup.h"
#include "app/run_backup_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <iterator>
#include <memory>
#include <thread>
#include <optional>
#include <vector>

#include "app/archive_name.h"
#include "app/backup_archives.h"
#include "app/backup_folder.h"
#include "app/collect_files.h"
#include "app/entry_naming.h"
#include "app/folder_lock.h"
#include "app/prune.h"
#include "app/room.h"
#include "app/run_log.h"
#include "app/run_messages.h"
#include "app/run_status.h"
#include "reader/archive_check.h"
#include "reader/earlier_archive.h"
#include "app/settings.h"
#include "platform/platform.h"
#include "zip/archive.h"

namespace tovik {

namespace {

using platform::PathKind;

constexpr unsigned kFinishPauseMs = 200;
// How often a second interrupt tries for the unfinished archive's name.
constexpr int kLockAttempts = 10000;

// The password and its encryption as the writer and the check take them.
std::optional<Protection> protection_of(const BackupSettings& settings) {
    if (settings.password.empty()) return std::nullopt;
    return Protection{settings.password, settings.encryption};
}

// Why a file is not in the archive: the system's reason when it refused to
// open it, else the code's text, except where that text would blame the
// writer for what happened to the file.
std::string left_out_reason(ArchiveResult code, const std::string& refusal) {
    if (code == ArchiveResult::open_failed && !refusal.empty()) return refusal;
    return code == ArchiveResult::changed_while_read ? messages::reason_changed_while_read()
                                                     : std::string(result_text(code));
}

// Failures of one source file (it cannot be opened or read, it changed while
// read, its name cannot be stored): the writer has given the entry's place
// back, so the archive is whole and the walk can go on without that file.
// Every other failure is the archive's own and ends the run.
bool is_source_failure(ArchiveResult code) {
    return code == ArchiveResult::open_failed || code == ArchiveResult::read_failed ||
           code == ArchiveResult::stored_size_changed || code == ArchiveResult::changed_while_read ||
           code == ArchiveResult::name_not_storable;
}

// The archive this process is writing, under its unfinished name, for the
// program's last resort (a second interrupt) to delete; empty when none.
std::mutex unfinished_mutex;
std::string unfinished_archive_path;
// Where that archive is deleted.
platform::Files* unfinished_archive_files = nullptr;

void set_unfinished_archive(platform::Files& os, const std::string& path) {
    std::lock_guard lock(unfinished_mutex);
    unfinished_archive_path = path;
    unfinished_archive_files = &os;
}

// Where one run reads and writes.
struct RunPlaces {
    std::string source_folder;   // what is backed up
    std::string base;            // what its archives are named after
    std::string archive_folder;  // where they go
};

// The backed-up folder as the run's messages name it.
std::string display_name(const RunPlaces& places) { return places.base.empty() ? places.source_folder : places.base; }

// The folder a run of `source` (normalized) backs up: a file stands for its
// whole folder; a file at the root for the root.
std::string folder_backed_up(const std::string& source, PathKind kind) {
    const auto last = source.find_last_of(platform::kSeparator);
    if (kind != PathKind::file || last == std::string::npos) return source;
    return last == 0 ? std::string(1, platform::kSeparator) : source.substr(0, last);
}

class BackupRun {
public:
    BackupRun(platform::Platform& os, ProgressWindow& window, const ArchiveHooks& hooks)
        : os_(os), window_(window), hooks_(hooks) {}

    // Everything up to Finish, phase by phase; each phase either hands on
    // to the next or gives the outcome that ends the run.
    RunOutcome back_up(const std::string& argument) {
        BackupSettings settings;
        RunPlaces places;
        if (const auto ended = read_settings(settings)) return *ended;
        if (const auto ended = find_source(argument, settings, places)) return *ended;
        if (const auto ended = collect(settings, places)) return *ended;
        if (const auto ended = make_room(settings, places)) return *ended;
        if (const auto ended = write(settings, places)) return *ended;
        if (const auto ended = make_durable()) return *ended;
        if (settings.verify) {
            if (const auto ended = check_on_disk(settings)) return *ended;
        }
        const RunOutcome outcome = left_out_folders_.empty() && left_out_files_.empty() ? RunOutcome::complete
                                                                                        : RunOutcome::incomplete;
        PruneResult pruned;
        const RunOutcome published = publish_and_prune(settings, places, outcome, pruned);
        if (named_) published_ = published;
        if (published == RunOutcome::failed || published == RunOutcome::aborted) return published;
        report(settings, outcome, pruned);
        return outcome;
    }

    // Deletes an aborted archive (only ever a file that this run created),
    // and the archive folder when this run created it and left it empty.
    void finish(RunOutcome outcome) {
        if (outcome == RunOutcome::aborted && archive_ && !archive_kept_) os_.remove_file(*archive_);
        set_unfinished_archive(os_, {});
        if (created_folder_) os_.remove_folder(*created_folder_);
        // Once, at the end, so that it neither holds up the backup nor hides among its messages.
        if (outcome == RunOutcome::aborted || settings_warning_.empty() ||
            !window_.offer_action(settings_warning_, messages::action_make_private())) {
            return;
        }
        if (const platform::Done made = os_.make_settings_private(); !made) {
            tell(messages::cannot_make_settings_private(os_.settings_location(), made.reason()));
        }
    }

    // What the log of runs keeps of this run.
    RunLogEntry log_entry(const std::string& argument, RunOutcome outcome) const {
        RunLogEntry entry;
        // The time the archive is named after, so that the line and the
        // archive agree; a run that ended before naming one, its end.
        entry.when = os_.local_time(naming_.base.empty() ? os_.now_seconds() : naming_.time);
        // An abort that came once the archive had its final name deleted
        // nothing: the line says what that archive is, and where.
        entry.outcome = outcome == RunOutcome::aborted && published_ ? *published_ : outcome;
        entry.folder = folder_.empty() ? argument : folder_;
        if (archive_ && entry.outcome != RunOutcome::aborted) entry.archive = *archive_;
        entry.files = files_added_;
        entry.left_out = left_out_folders_.size() + left_out_files_.size();
        entry.message = first_message_;
        return entry;
    }

private:
    RunOutcome fail(const std::string& message) {
        tell(message);
        return RunOutcome::failed;
    }
    // Every message of the run goes through here: the first is the one the
    // log keeps.
    void tell(const std::string& message) {
        if (first_message_.empty()) first_message_ = message;
        window_.show_message(message);
    }

    // The phases, in order.
    // Settings, or the outcome that ends the run before anything is created.
    std::optional<RunOutcome> read_settings(BackupSettings& settings);
    // What the argument names, what is backed up and where its archives go.
    std::optional<RunOutcome> find_source(const std::string& argument, const BackupSettings& settings,
                                          RunPlaces& places);
    // The files to back up, and what cannot be.
    std::optional<RunOutcome> collect(const BackupSettings& settings, const RunPlaces& places);
    // Room on the disk for the archive, deleting old ones that may go where
    // it is short; refused before anything is written where it cannot be.
    std::optional<RunOutcome> make_room(const BackupSettings& settings, const RunPlaces& places);
    // Waits for the archive folder's lock, saying so when the wait lasts;
    // `waited` tells whether it was said.
    void lock_archive_folder(std::optional<FolderLock>& lock, const RunPlaces& places, bool& waited);
    // The archive, written under its unfinished name and closed.
    std::optional<RunOutcome> write(const BackupSettings& settings, const RunPlaces& places);
    // Nothing is called done before its bytes are on the disk.
    std::optional<RunOutcome> make_durable();
    // Reads the closed archive back; the outcome that ends the run, if any.
    std::optional<RunOutcome> check_on_disk(const BackupSettings& settings);
    // Publishes the checked archive and, unless the user stopped the run,
    // deletes old archives as Keep says, with other runs of the backup held
    // off meanwhile; the outcome, and what was deleted.
    RunOutcome publish_and_prune(const BackupSettings& settings, const RunPlaces& places, RunOutcome outcome,
                                 PruneResult& pruned);
    // What the archive lacks, what could not be deleted, and the summary.
    void report(const BackupSettings& settings, RunOutcome outcome, const PruneResult& pruned);

    // The steps of the phases.
    // Makes the archive's folder where it is missing, in a backup folder that is there.
    bool create_archive_folder(const std::string& backup_folder, const std::string& archive_folder);
    // The newest complete archive of the same backup, whose entries' data
    // the writer takes over for the files that still hold what they held;
    // none when there is none that can serve.
    std::unique_ptr<EarlierArchive> find_earlier_archive(const BackupSettings& settings, const RunPlaces& places);
    std::unique_ptr<Archive> create_archive(const BackupSettings& settings, const RunPlaces& places);
    // Asks the writer to create the archive under its unfinished name; the
    // reason when it cannot.
    std::unique_ptr<Archive> create_unfinished(const BackupSettings& settings, const std::string& unfinished,
                                               const std::string& source_folder, std::string& reason);
    RunOutcome add_files(Archive& archive);
    // The final name is no sign of a whole backup once files were left out:
    // the archive's comment says so, for whoever lists the backups later.
    void mark_incomplete(Archive& archive, const std::string& source_folder);
    // What a failure of the archive itself means for the user: for a failed
    // write, why, where the system says; for a failed check of the
    // compressor, which check, and on which file, so that a fault report
    // can tell.
    std::string archive_failure_text(ArchiveResult code, const platform::Failure& failure,
                                     std::string_view compressor_check = {}, const std::string& file = {});
    // The failure, and on a full disk that the unfinished archive goes.
    std::string with_full_disk(const std::string& failure, const BackupSettings& settings,
                               const RunPlaces& places) const {
        if (!disk_full_) return failure;
        return failure + "\n" + disk_full_deleted_text(places.base, settings.keep.kind == KeepRule::Kind::all);
    }
    // Reads the closed archive back from the disk.
    CheckResult read_back(const BackupSettings& settings);
    // After a failure of the archive itself: keeps the files added before
    // it where they read back whole, under the unfinished name.
    // On a full disk, nothing is kept.
    RunOutcome end_failed_archive(const BackupSettings& settings, const RunPlaces& places);
    // Gives the closed archive its final name; false after a message, the
    // archive then kept under its unfinished name.
    bool publish_archive();
    // Deletes the archive that the run cannot finish.
    RunOutcome discard_archive() {
        os_.remove_file(*archive_);
        archive_.reset();
        set_unfinished_archive(os_, {});
        return RunOutcome::failed;
    }

    platform::Platform& os_;
    ProgressWindow& window_;
    const ArchiveHooks& hooks_;
    // Where this run's archive is: its unfinished name until it is complete.
    std::optional<std::string> archive_;
    std::optional<std::string> created_folder_;
    // Where naming goes on when the final name turns out to be taken.
    ArchiveNaming naming_;
    std::string settings_warning_;
    Collection collection_;
    std::vector<LeftOut> left_out_folders_;
    std::vector<LeftOut> left_out_files_;
    uint64_t files_added_ = 0;
    std::unique_ptr<EarlierArchive> earlier_;
    // The entries taken over from the earlier archive, until the check
    // takes them, and how many there were.
    std::vector<TakenOverEntry> taken_over_;
    uint64_t files_unchanged_ = 0;
    // The bytes read from the sources, before the check counts its own.
    uint64_t bytes_read_ = 0;
    // What the check expects: the names of the entries the writer added.
    EntryNames added_names_;
    // Set once the archive is complete and being checked: an abort then no
    // longer deletes it.
    bool archive_kept_ = false;
    // Set once the archive has its final name, and what the run came to then.
    bool named_ = false;
    std::optional<RunOutcome> published_;
    // The backup's finished archives in its folder when this run named its
    // own, so that pruning can tell those of runs beside it.
    std::vector<std::string> there_before_;
    // Why the archive itself failed, said once what is left of it is known,
    // and whether it was a full disk, on which nothing of it is kept.
    std::string failure_;
    bool disk_full_ = false;
    std::chrono::steady_clock::time_point started_;
    // The folder backed up, once the argument has led to it.
    std::string folder_;
    std::string first_message_;
};

std::optional<RunOutcome> BackupRun::read_settings(BackupSettings& settings) {
    LoadedSettings loaded = load_settings(os_);
    if (loaded.state == SettingsState::no_folder) {
        // The backup the user asked for goes on with what was just saved.
        switch (window_.ask_for_settings(loaded.message)) {
            case SettingsAnswer::cancelled: return RunOutcome::failed;
            case SettingsAnswer::saved: loaded = load_settings(os_); break;
            case SettingsAnswer::unavailable: break;
        }
    }
    if (loaded.state != SettingsState::ready) return fail(loaded.message);
    settings = std::move(loaded.values);
    settings_warning_ = std::move(loaded.warning);
    // The backup's own time begins now, not while a settings window was open.
    started_ = os_.steady_now();
    return std::nullopt;
}

std::optional<RunOutcome> BackupRun::find_source(const std::string& argument, const BackupSettings& settings,
                                                 RunPlaces& places) {
    const std::string source = os_.normalize_source_path(argument);
    if (platform::path_too_long(source)) return fail(messages::source_path_too_long(source));
    const PathKind kind = os_.path_kind(source);
    // Windows hands over what Explorer sends (two folders sent as one path
    // that does not exist, say); a terminal's command line is refused before.
    if (kind == PathKind::missing) return fail(messages::source_missing(source));
    places.base = backup_name(source);
    places.source_folder = folder_backed_up(source, kind);
    folder_ = places.source_folder;
    places.archive_folder = settings.folder + platform::kSeparator + places.base;
    if (platform::path_too_long(places.archive_folder)) {
        return fail(messages::folder_path_too_long(places.archive_folder));
    }
    return std::nullopt;
}

std::optional<RunOutcome> BackupRun::collect(const BackupSettings& settings, const RunPlaces& places) {
    const CollectRules rules{settings.exclude,
                             settings.include,
                             os_.folder_id(settings.folder),
                             os_.folder_id(places.archive_folder),
                             places.base,
                             [this] { return window_.abort_requested(); },
                             folder_names(settings.exclude_folders),
                             settings.dot_folders};
    collect_files(os_, places.source_folder, rules, collection_);
    if (window_.abort_requested()) return RunOutcome::aborted;
    for (const std::string& folder : collection_.unlisted_folders) {
        left_out_folders_.push_back({folder, messages::reason_folder_unreadable()});
    }
    left_out_files_ = std::move(collection_.unreachable_links);
    window_.begin(collection_.files.size(), collection_.bytes);
    if (!collection_.files.empty()) return std::nullopt;
    if (left_out_folders_.empty() && left_out_files_.empty()) {
        tell(messages::nothing_to_back_up(places.source_folder));
        return RunOutcome::nothing_to_do;
    }
    // Nothing could be read: that is no backup.
    return fail(messages::nothing_could_be_read(left_out_folders_, left_out_files_));
}

std::optional<RunOutcome> BackupRun::make_room(const BackupSettings& settings, const RunPlaces& places) {
    RoomRequest request;
    request.identity = backup_identity(settings.folder, places.source_folder);
    request.backup_folder = settings.folder;
    request.name = places.base;
    request.files = collection_.files.size();
    request.file_bytes = collection_.bytes;
    for (const std::string& path : collection_.files) request.path_bytes += path.size();
    request.keep = settings.keep;
    RoomPlan plan = plan_room(os_, request);
    std::optional<FolderLock> lock;
    if (!plan.choice.deletions.empty()) {
        // Deleted as pruning deletes, with the other runs of the backup held
        // off, and chosen again from what the folder holds once they are.
        bool waited = false;
        lock_archive_folder(lock, places, waited);
        // Nothing is written yet: an abort leaves nothing behind.
        if (lock->state() == FolderLockState::aborted || window_.abort_requested()) return RunOutcome::aborted;
        if (lock->state() == FolderLockState::timed_out) {
            return fail(messages::cannot_make_room_folder_held(display_name(places), places.archive_folder,
                                                               kLockWaitLimit.count()));
        }
        plan = plan_room(os_, request);
    }
    const RoomResult room = tovik::make_room(os_, request, plan);
    for (const std::string& message : room.messages) tell(message);
    if (!room.fits) return RunOutcome::failed;
    return std::nullopt;
}

std::optional<RunOutcome> BackupRun::write(const BackupSettings& settings, const RunPlaces& places) {
    if (!create_archive_folder(settings.folder, places.archive_folder)) return RunOutcome::failed;
    // Looked for before this run's own archive exists, which is unfinished
    // and could never serve anyway.
    earlier_ = find_earlier_archive(settings, places);
    const std::unique_ptr<Archive> archive = create_archive(settings, places);
    if (archive == nullptr) return RunOutcome::failed;
    const RunOutcome outcome = add_files(*archive);
    taken_over_ = archive->taken_over();
    files_unchanged_ = taken_over_.size();
    // Let go before Keep may delete it, which Windows refuses for a file
    // that is open.
    earlier_.reset();
    if (outcome == RunOutcome::complete && !(left_out_folders_.empty() && left_out_files_.empty())) {
        mark_incomplete(*archive, places.source_folder);
    }
    // Before the check counts its own bytes.
    bytes_read_ = window_.snapshot().bytes_done;
    // Every path is let go by now; the list's own slots go too.
    FileList().swap(collection_.files);
    if ((settings.verify || outcome == RunOutcome::failed) && outcome != RunOutcome::aborted) {
        added_names_ = archive->entry_names();
    }
    const ArchiveResult closed = archive->close();
    // An aborted archive keeps its unfinished name until Finish deletes it.
    if (outcome == RunOutcome::aborted) return outcome;
    if (closed != ArchiveResult::ok) {
        // What is left of the archive is no archive: it goes.
        const std::string failure = outcome == RunOutcome::failed ? failure_
                                                                  : archive_failure_text(closed, archive->failure());
        tell(with_full_disk(failure, settings, places));
        return discard_archive();
    }
    if (outcome == RunOutcome::failed) return end_failed_archive(settings, places);
    return std::nullopt;
}

bool BackupRun::create_archive_folder(const std::string& backup_folder, const std::string& archive_folder) {
    if (os_.path_kind(archive_folder) != PathKind::missing) return true;
    if (const BackupFolderState state = backup_folder_state(os_, backup_folder); state != BackupFolderState::there) {
        tell(missing_backup_folder_text(state, backup_folder));
        return false;
    }
    if (const platform::Done made = os_.create_folder(archive_folder); !made) {
        // Another run of the same folder (the schedule's, say, beside one
        // started by hand) made it in the meantime: it is there to write in,
        // and it is that run's, not this one's, to remove.
        if (os_.path_kind(archive_folder) == PathKind::folder) return true;
        tell(messages::cannot_create_folder(archive_folder, made.reason()));
        return false;
    }
    created_folder_ = archive_folder;
    return true;
}

std::unique_ptr<EarlierArchive> BackupRun::find_earlier_archive(const BackupSettings& settings,
                                                                const RunPlaces& places) {
    // An incomplete archive would serve as well, entry by entry; but the
    // newest complete one is the one a restore would use, and whose entries
    // most files share.
    const std::optional<BackupArchive> newest = newest_archive(
        os_, backup_identity(settings.folder, places.source_folder), ArchiveWanted::complete);
    if (!newest) return nullptr;
    return open_earlier_archive(os_, newest->path, protection_of(settings));
}

std::unique_ptr<Archive> BackupRun::create_archive(const BackupSettings& settings, const RunPlaces& places) {
    naming_ = {settings.folder, places.base, os_.local_date(), os_.now_seconds()};
    // A folder that cannot be listed leaves the names to the exclusive
    // creation below, which never replaces one either.
    os_.list_folder(places.archive_folder, [&](const platform::FolderEntry& entry) {
        pass_over_names_up_to(naming_, entry.name);
        if (const auto stamp = parse_archive_name(entry.name, places.base); stamp && !stamp->unfinished) {
            there_before_.push_back(entry.name);
        }
    });
    for (std::optional<std::string> path; (path = next_archive_path(naming_)); ++naming_.passed_over) {
        const std::string unfinished = unfinished_name(*path);
        if (platform::path_too_long(unfinished)) {
            tell(messages::archive_path_too_long(unfinished));
            return nullptr;
        }
        if (os_.name_exists(*path)) continue;
        std::string reason;
        if (auto archive = create_unfinished(settings, unfinished, places.source_folder, reason)) {
            return archive;
        }
        // Taken meanwhile, by another run: the next name then.
        if (os_.name_exists(unfinished)) continue;
        tell(messages::cannot_create_archive(unfinished, reason));
        return nullptr;
    }
    tell(messages::names_taken(places.archive_folder));
    return nullptr;
}

std::unique_ptr<Archive> BackupRun::create_unfinished(const BackupSettings& settings, const std::string& unfinished,
                                                      const std::string& source_folder, std::string& reason) {
    auto archive = std::make_unique<Archive>(
        os_, os_,
        ArchiveOptions{protection_of(settings), &window_.abort_flag(), &window_.bytes_read(), earlier_.get(), hooks_});
    if (const ArchiveResult created = archive->create(unfinished); created != ArchiveResult::ok) {
        // The system's reason when it refused the file; else the writer's.
        reason = created == ArchiveResult::open_failed ? archive->failure().text : std::string(result_text(created));
        return nullptr;
    }
    archive_ = unfinished;
    set_unfinished_archive(os_, unfinished);
    archive->set_comment(origin_comment(source_folder));
    return archive;
}

RunOutcome BackupRun::add_files(Archive& archive) {
    FileList& files = collection_.files;
    // Paths that begin with a full stop are passed over without a step. A
    // copy of the list costs as much memory as the list: only a list that
    // holds such paths is copied without them.
    const auto hidden = [](const std::string& path) { return path.starts_with('.'); };
    const bool any_hidden = std::any_of(files.begin(), files.end(), hidden);
    FileList kept;
    if (any_hidden) std::remove_copy_if(files.begin(), files.end(), std::back_inserter(kept), hidden);
    FileList& paths = any_hidden ? kept : files;
    bool failed = false;
    const EntryNaming name_of = [](const std::string& path) { return stored_entry_name(path); };
    archive.add_files(paths, name_of, backup_threads(os_), [&](std::size_t index, ArchiveResult result) {
        if (window_.abort_requested()) return false;
        if (result != ArchiveResult::ok) {
            if (!is_source_failure(result)) {
                failure_ = archive_failure_text(result, archive.failure(), archive.compressor_check(), paths[index]);
                failed = true;
                return false;
            }
            left_out_files_.push_back({std::move(paths[index]), left_out_reason(result, archive.failure().text)});
        } else {
            // The path is not needed again: its memory goes to the archive's records.
            std::string().swap(paths[index]);
        }
        if (result == ArchiveResult::ok) ++files_added_;
        window_.step();
        return true;
    });
    if (window_.abort_requested()) return RunOutcome::aborted;
    return failed ? RunOutcome::failed : RunOutcome::complete;
}

void BackupRun::mark_incomplete(Archive& archive, const std::string& source_folder) {
    const std::string left_out = messages::left_out_count(left_out_folders_, left_out_files_);
    // A folder whose line does not fit a comment leaves the line out, as
    // before; the mark stays, and the entries' names still tell the origin.
    if (!archive.set_comment(incomplete_comment(origin_comment(source_folder), left_out))) {
        archive.set_comment(incomplete_comment("", left_out));
    }
}

std::string BackupRun::archive_failure_text(ArchiveResult code, const platform::Failure& failure,
                                            std::string_view compressor_check, const std::string& file) {
    if (code == ArchiveResult::compressor_failed && !compressor_check.empty()) {
        return messages::compressor_failed(*archive_, result_text(code), file, compressor_check);
    }
    if (code == ArchiveResult::write_failed) {
        switch (failure.kind) {
            case platform::WriteError::file_too_large: return messages::cannot_write_archive_file_too_large(*archive_);
            case platform::WriteError::disk_full:
                disk_full_ = true;
                return messages::cannot_write_archive_disk_full(*archive_);
            case platform::WriteError::other: break;
        }
        // A write that failed inside the writer (its cipher, say) has no words of the system's.
        if (!failure.text.empty()) return messages::cannot_write_archive(*archive_, failure.text);
    }
    return messages::cannot_write_archive(*archive_, result_text(code));
}

std::optional<RunOutcome> BackupRun::make_durable() {
    // A power cut just after the run must not leave a cut file under the
    // final name.
    const platform::Done synced = os_.sync_file(*archive_);
    if (synced) return std::nullopt;
    tell(messages::cannot_save_archive(*archive_, synced.reason()));
    return discard_archive();
}

CheckResult BackupRun::read_back(const BackupSettings& settings) {
    window_.begin_check();
    CheckRequest request;
    request.path = *archive_;
    request.protection = protection_of(settings);
    request.names = std::move(added_names_);
    request.taken_over = std::move(taken_over_);
    request.threads = backup_threads(os_);
    request.abort = &window_.abort_flag();
    request.progress = [this](uint64_t done, uint64_t total) { window_.checked(done, total); };
    return check_archive(os_, request);
}

std::optional<RunOutcome> BackupRun::check_on_disk(const BackupSettings& settings) {
    // The archive is complete: neither an abort nor a second interrupt
    // deletes it now.
    archive_kept_ = true;
    set_unfinished_archive(os_, {});
    const CheckResult result = read_back(settings);
    if (result.outcome == CheckOutcome::intact) return std::nullopt;
    if (result.outcome == CheckOutcome::aborted) {
        // Whole, but not known to be: it stays, under the name that says so.
        tell(messages::check_stopped(*archive_));
        archive_.reset();
        return RunOutcome::aborted;
    }
    // What is wrong with it is said; the archive stays, under its unfinished
    // name, for whatever of it can be read.
    tell(result.outcome == CheckOutcome::damaged
             ? messages::backup_damaged(result.entry, result.problem, *archive_)
             : messages::backup_unreadable(result.entry, result.problem, *archive_));
    archive_.reset();
    return RunOutcome::failed;
}

RunOutcome BackupRun::end_failed_archive(const BackupSettings& settings, const RunPlaces& places) {
    // A part that fills the disk helps no one: every later run, and every
    // other program writing there, would fail on it.
    if (disk_full_) {
        tell(with_full_disk(failure_, settings, places));
        return discard_archive();
    }
    // Only what reads back whole is worth keeping; it keeps the unfinished
    // name, since a final name always means a whole backup.
    if (files_added_ != 0 && os_.sync_file(*archive_) && read_back(settings).outcome == CheckOutcome::intact) {
        tell(messages::failure_part_kept(failure_, *archive_));
        archive_.reset();
        set_unfinished_archive(os_, {});
        return RunOutcome::failed;
    }
    tell(failure_);
    return discard_archive();
}

bool BackupRun::publish_archive() {
    // Another run may have finished an archive of the same name meanwhile:
    // the next free name is taken then, as at creation.
    std::optional<std::string> path;
    std::string why;
    for (; (path = next_archive_path(naming_)); ++naming_.passed_over) {
        const platform::Answer<platform::RenameResult> renamed = os_.rename_no_replace(*archive_, *path);
        if (renamed == platform::RenameResult::taken) continue;
        if (renamed == platform::RenameResult::done) {
            archive_ = *path;
            archive_kept_ = true;
            named_ = true;
            set_unfinished_archive(os_, {});
            return true;
        }
        why = renamed.reason();
        break;
    }
    // The archive is whole: it stays, under the name it has, and the user
    // learns why and where.
    const std::string folder = naming_.folder + platform::kSeparator + naming_.base;
    tell(path ? messages::cannot_give_name(*path, why, *archive_) : messages::names_taken_kept_as(folder, *archive_));
    archive_.reset();
    set_unfinished_archive(os_, {});
    return false;
}

void BackupRun::lock_archive_folder(std::optional<FolderLock>& lock, const RunPlaces& places, bool& waited) {
    lock.emplace(os_, places.archive_folder,
                 LockWait{[this] { return window_.abort_requested(); },
                          [&] {
                              waited = true;
                              window_.waiting(messages::waiting_for_other_backup(display_name(places)));
                          }});
    window_.wait_ended();
}

RunOutcome BackupRun::publish_and_prune(const BackupSettings& settings, const RunPlaces& places, RunOutcome outcome,
                                        PruneResult& pruned) {
    const std::string name = display_name(places);
    // Until it has its final name the archive is no backup: an abort while
    // the run waits for the lock, or a second interrupt, deletes it.
    archive_kept_ = false;
    set_unfinished_archive(os_, *archive_);
    bool waited = false;
    std::optional<FolderLock> held;
    lock_archive_folder(held, places, waited);
    const FolderLock& lock = *held;
    if (lock.state() == FolderLockState::aborted || window_.abort_requested()) {
        tell(waited ? messages::stopped_while_waiting(name, *archive_) : messages::stopped_before_named(*archive_));
        return RunOutcome::aborted;
    }
    if (lock.state() == FolderLockState::timed_out) {
        // Whole, and perhaps checked, but never named: it stays under the
        // name that says so, which no later run takes for a backup.
        archive_kept_ = true;
        set_unfinished_archive(os_, {});
        tell(messages::cannot_save_folder_held(name, places.archive_folder, kLockWaitLimit.count(), *archive_));
        archive_.reset();
        return RunOutcome::failed;
    }
    if (lock.state() == FolderLockState::in_the_way) {
        tell(messages::lock_in_the_way(places.archive_folder,
                                       platform::join_path(places.archive_folder, platform::kFolderLockName)));
    }
    if (!publish_archive()) return RunOutcome::failed;
    // From here on the archive is published: nothing of this run deletes it.
    // The archive's new name, and a folder made for it, are names in folders.
    for (const std::string* folder : {&places.archive_folder, created_folder_ ? &settings.folder : nullptr}) {
        if (folder == nullptr) continue;
        const platform::Done synced = os_.sync_folder(*folder);
        if (synced) continue;
        tell(messages::name_not_on_disk(*archive_, *folder, synced.reason()));
        return RunOutcome::failed;
    }
    // Old archives go only once a new one is known to be complete, and not
    // after the user asked the run to stop.
    if (outcome != RunOutcome::complete || settings.keep.kind == KeepRule::Kind::all || window_.abort_requested())
        return outcome;
    PruneRequest request;
    request.folder = places.archive_folder;
    request.base = places.base;
    request.keep = settings.keep;
    request.now = naming_.time;
    request.made_now = archive_->substr(archive_->find_last_of(platform::kSeparator) + 1);
    request.there_before = std::move(there_before_);
    request.origin = origin_comment(places.source_folder);
    request.entry_prefix = stored_folder_prefix(places.source_folder);
    pruned = prune_archives(os_, request);
    return outcome;
}

void BackupRun::report(const BackupSettings& settings, RunOutcome outcome, const PruneResult& pruned) {
    // What the archive lacks, then what it holds and where, as after a
    // complete run: the user may want to open it all the same.
    if (outcome == RunOutcome::incomplete) {
        tell(messages::left_out_of_archive(left_out_folders_, left_out_files_));
    }
    for (const NotRemoved& old : pruned.not_removed) {
        tell(messages::cannot_delete_old_backup(old.path, old.reason));
    }
    const std::chrono::duration<double> took = os_.steady_now() - started_;
    RunSummary summary{
        files_added_, bytes_read_, os_.file_size(*archive_), took.count(), *archive_, pruned.removed,
        // Stopped once the archive was published: it stays, and the old ones too.
        settings.keep.kind != KeepRule::Kind::all && window_.abort_requested(),
        outcome == RunOutcome::incomplete ? messages::left_out_count(left_out_folders_, left_out_files_) : "",
        collection_.dot_folders_passed, collection_.first_dot_folders, files_unchanged_};
    window_.show_summary(summary);
}

}  // namespace

void interrupt_run(ProgressWindow& window) {
    if (!window.abort_requested()) {
        window.request_abort();
        return;
    }
    // The run holds the lock only for the instant it sets or clears the
    // name. Where this is a signal handler that interrupted the run in that
    // instant, on the run's own thread, the lock never comes free: the
    // process then ends all the same, leaving the unfinished archive, which
    // the name says is one, rather than hang.
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        if (std::unique_lock lock(unfinished_mutex, std::try_to_lock); lock.owns_lock()) {
            if (!unfinished_archive_path.empty()) unfinished_archive_files->remove_file(unfinished_archive_path);
            break;
        }
        std::this_thread::yield();
    }
    std::_Exit(exit_status(RunOutcome::aborted));
}

// As many threads as the processors the run may use run at once (under
// taskset or in a container, fewer than the machine has); TOVIK_THREADS=1
// makes the run add every file on its own thread, as a reference for the
// parallel run. More would only cost memory and turns, and thousands are
// refused.
unsigned backup_threads(platform::Files& os) {
    const unsigned hardware = os.usable_processors();
    if (const char* forced = std::getenv("TOVIK_THREADS"); forced != nullptr && forced[0] != '\0') {
        const long n = std::strtol(forced, nullptr, 10);
        if (n >= 1) return static_cast<unsigned>(std::min<long>(n, hardware));
    }
    return hardware;
}

int exit_status(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::complete:
        case RunOutcome::nothing_to_do: return 0;
        case RunOutcome::aborted: return 130;
        case RunOutcome::incomplete: return 3;
        case RunOutcome::failed: break;
    }
    return 1;
}

RunOutcome run_backup(platform::Platform& os, const std::string& source_path, ProgressWindow& window) {
    return run_backup(os, source_path, window, ArchiveHooks{});
}

RunOutcome run_backup(platform::Platform& os, const std::string& source_path, ProgressWindow& window,
                      const ArchiveHooks& hooks) {
    BackupRun run(os, window, hooks);
    // Open main windows show the run in its folder's row; the file goes
    // once the run's line is in the log, which the row then shows.
    std::optional<RunStatusFile> status;
    const std::string source = os.normalize_source_path(source_path);
    status.emplace(os, folder_backed_up(source, os.path_kind(source)), window);
    RunOutcome outcome = run.back_up(source_path);
    // An abort that came late still deletes the archive, as the user asked.
    if (window.abort_requested()) outcome = RunOutcome::aborted;
    run.finish(outcome);
    // The log is no part of the backup: one that cannot be written changes
    // nothing of the run.
    append_run_log(os, run.log_entry(source_path, outcome));
    status.reset();
    if (window.shows_bar()) os.pause_ms(kFinishPauseMs);
    window.run_finished();
    return outcome;
}

}  // namespace tovik
