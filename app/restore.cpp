// The restore run. The calling thread reads the backup's central directory,
// picks the entries asked for, finds out what stands in each one's place
// (asking what to do where a differing file does) and only then lets the
// threads write: each file under a temporary name, from which it gets its
// name only once its bytes check out (CRC-32, and the authentication code
// for AES), are on the disk and carry their time and mode. No half file is
// ever left under a restored name, whatever stops the restore.
#include "app/restore.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "app/progress_text.h"
#include "reader/archive_index.h"
#include "reader/entry_extract.h"

namespace tovik {

namespace {

constexpr const char* kNothingNamed = "the backup holds nothing of this name";
constexpr const char* kSkipped = "a differing file is there, and was kept";
constexpr const char* kFolderInPlace = "a folder stands in its place";
constexpr const char* kLinkOnTheWay = "a link stands in the place of one of its folders, and is never followed";
constexpr const char* kFileOnTheWay = "a file stands in the place of one of its folders";
constexpr const char* kPassword = "the password does not open this backup";
constexpr unsigned kMaxThreads = 8;
constexpr uint64_t kProgressStep = 1u << 20;
constexpr int kTemporaryAttempts = 100;
constexpr int kKeptBothAttempts = 1000;

// What a restored file will be, decided on the calling thread.
struct Job {
    const BackupItem* item = nullptr;
    bool replace = false;    // what is there is replaced
    bool keep_both = false;  // written beside what is there
    // Set by the thread that wrote it.
    // written: whole and checked under `temporary`, not yet named.
    enum class Result { pending, written, restored, kept_both, failed } result = Result::pending;
    std::string temporary;
    std::string written;
    std::string reason;
};

std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A path given on the command line or by a window, as BackupItem names them.
std::string wanted_path(std::string path) {
    if (platform::kWindowsNames) std::replace(path.begin(), path.end(), '\\', '/');
    while (path.starts_with("./")) path.erase(0, 2);
    path.erase(0, path.find_first_not_of('/'));
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

bool is_below(std::string_view path, std::string_view folder) {
    return folder.empty() || path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

// The folders on a file's way, opened one from another, never through a
// link; closed when it goes.
class FolderWalk {
public:
    FolderWalk(platform::Platform& os, platform::FileHandle root) : os_(os), root_(root) {}
    ~FolderWalk() {
        if (current_ != root_ && current_ != platform::kNoFile) os_.close_folder(current_);
    }
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    enum class Reached { yes, missing, refused };
    // Through every part but the last; `why` says what stopped it.
    Reached walk(const std::vector<std::string>& parts, bool create, std::string& why) {
        current_ = root_;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            const platform::Result<platform::FileHandle> next = os_.open_folder_in(current_, parts[i], create);
            if (!next) {
                platform::FileInfo info;
                const platform::NameKind kind = os_.name_kind_in(current_, parts[i], info);
                if (kind == platform::NameKind::missing && !create) return Reached::missing;
                why = kind == platform::NameKind::link ? kLinkOnTheWay
                      : kind == platform::NameKind::file || kind == platform::NameKind::other
                          ? kFileOnTheWay
                          : "its folder cannot be made: " + next.reason();
                return Reached::refused;
            }
            if (current_ != root_) os_.close_folder(current_);
            current_ = *next;
        }
        return Reached::yes;
    }
    platform::FileHandle folder() const { return current_; }

private:
    platform::Platform& os_;
    platform::FileHandle root_;
    platform::FileHandle current_ = platform::kNoFile;
};

// Whether `name` in `folder` holds exactly the item's bytes.
bool holds_item(platform::Platform& os, platform::FileHandle folder, const std::string& name, const BackupItem& item) {
    const platform::FileHandle file = os.open_file_in(folder, name).value_or(platform::kNoFile);
    if (file == platform::kNoFile) return false;
    const bool holds = file_holds(os, file, item.size, item.crc);
    os.close_file(file);
    return holds;
}

std::string full_path(const std::string& target, std::string_view path) {
    std::string full = target;
    for (const std::string& part : split_path(path)) full = platform::join_path(full, part);
    return full;
}

// The permission bits a restored file gets: the owner's as the backup holds
// them; the others' as a new file gets them, executable where the owner's
// is (the backup keeps no more).
uint32_t restored_mode(const BackupItem& item) {
    if (!item.mode) return 0666;
    const uint32_t owner = *item.mode & 0700;
    return owner | 0066 | ((owner & 0100) != 0 ? 0011 : 0);
}

int64_t file_time_seconds(uint64_t ticks) {
    return (static_cast<int64_t>(ticks) - platform::kFileTimeTicksBefore1970) / platform::kFileTimeTicksPerSecond;
}

// Shared by the threads that write and the calling thread that reports.
class Writing {
public:
    Writing(const RestoreRequest& request, uint64_t files_total, uint64_t bytes_total)
        : request_(request), total_{0, files_total, 0, bytes_total, 0, std::nullopt} {}

    bool aborted() const { return request_.abort != nullptr && request_.abort->load(std::memory_order_relaxed); }

    void wrote(uint64_t count) {
        const uint64_t done = bytes_.fetch_add(count) + count;
        if (done / kProgressStep != (done - count) / kProgressStep) wake();
    }
    void file_done() {
        files_.fetch_add(1);
        wake();
    }
    void worker_done() {
        const std::lock_guard lock(mutex_);
        ++workers_done_;
        changed_.notify_all();
    }

    // Reports until `workers` threads are done.
    void report_until_done(unsigned workers, platform::Platform& os, std::chrono::steady_clock::time_point start) {
        std::unique_lock lock(mutex_);
        for (;;) {
            const bool done = workers_done_ == workers;
            lock.unlock();
            report(os, start);
            lock.lock();
            if (done) return;
            changed_.wait_for(lock, std::chrono::milliseconds(250), [&] { return workers_done_ == workers || woken_; });
            woken_ = false;
        }
    }

    void report(platform::Platform& os, std::chrono::steady_clock::time_point start) {
        if (!request_.progress) return;
        RestoreProgress progress = total_;
        progress.files_done = files_.load();
        progress.bytes_done = bytes_.load();
        progress.seconds = std::chrono::duration<double>(os.steady_now() - start).count();
        progress.seconds_left = seconds_left(progress.seconds, progress.bytes_done, progress.bytes_total);
        progress.stopping = aborted();
        request_.progress(progress);
    }

private:
    void wake() {
        const std::lock_guard lock(mutex_);
        woken_ = true;
        changed_.notify_all();
    }

    const RestoreRequest& request_;
    const RestoreProgress total_;
    std::atomic<uint64_t> bytes_{0};
    std::atomic<uint64_t> files_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned workers_done_ = 0;
    bool woken_ = false;
};

// Writes one file: its folders, and a temporary file that gets the bytes,
// its time and its mode.
void write_job(platform::Platform& os, platform::FileHandle root, EntryExtractor& extractor, const ArchiveIndex& index,
               std::size_t number, Job& job, Writing& writing) {
    const BackupItem& item = *job.item;
    const std::vector<std::string> parts = split_path(item.path);
    FolderWalk walk(os, root);
    std::string why;
    if (walk.walk(parts, true, why) != FolderWalk::Reached::yes) {
        job.result = Job::Result::failed;
        job.reason = why;
        return;
    }
    const platform::FileHandle folder = walk.folder();
    std::string temporary;
    platform::FileHandle file = platform::kNoFile;
    std::string why_not_created;
    for (int attempt = 0; attempt < kTemporaryAttempts && file == platform::kNoFile; ++attempt) {
        temporary = ".tovik-restore-" + std::to_string(number) + (attempt > 0 ? "-" + std::to_string(attempt) : "");
        const platform::Result<platform::FileHandle> created = os.create_file_in(folder, temporary);
        if (created) file = *created;
        why_not_created = created.reason();
    }
    if (file == platform::kNoFile) {
        job.result = Job::Result::failed;
        job.reason = "it cannot be written: " + why_not_created;
        return;
    }
    std::string write_problem;
    const ExtractResult read = extractor.extract(index.entries[item.entry], [&](const uint8_t* bytes, std::size_t n) {
        while (n > 0) {
            const auto part = static_cast<uint32_t>(std::min<std::size_t>(n, 1u << 30));
            if (const platform::Answer<uint32_t> written = os.write_file(file, bytes, part); written != part) {
                write_problem = "it cannot be written: " + written.reason();
                return false;
            }
            writing.wrote(part);
            bytes += part;
            n -= part;
        }
        return !writing.aborted();
    });
    bool ok = read.outcome == CheckOutcome::intact;
    if (ok) {
        if (const platform::Done finished = os.finish_written_file(file, item.modified, restored_mode(item));
            !finished) {
            write_problem = "it cannot be written: " + finished.reason();
            ok = false;
        }
    }
    if (const platform::Done closed = os.close_file(file); !closed && ok) {
        write_problem = "it cannot be written: " + closed.reason();
        ok = false;
    }
    if (!ok) {
        os.remove_in(folder, temporary);
        if (read.outcome == CheckOutcome::aborted && write_problem.empty()) return;  // stays pending
        job.result = Job::Result::failed;
        job.reason = !write_problem.empty() ? write_problem
                     : read.wrong_password  ? std::string(kPassword)
                                            : "the backup's copy is damaged: " + read.problem;
        return;
    }
    job.temporary = temporary;
    job.result = Job::Result::written;
    writing.file_done();
}

// Gives a written file its name, once it is on the disk.
void name_job(platform::Platform& os, platform::FileHandle root, const platform::LocalTime& backup_time,
              const std::string& target, Job& job) {
    const BackupItem& item = *job.item;
    const std::vector<std::string> parts = split_path(item.path);
    FolderWalk walk(os, root);
    std::string why;
    if (walk.walk(parts, false, why) != FolderWalk::Reached::yes) {
        job.result = Job::Result::failed;
        job.reason = why.empty() ? std::string(kFileOnTheWay) : why;
        return;
    }
    const platform::FileHandle folder = walk.folder();
    const std::string& name = parts.back();
    platform::Answer<platform::RenameResult> renamed = platform::RenameResult::taken;
    std::string final_name = name;
    if (!job.keep_both) renamed = os.rename_in(folder, job.temporary, name, job.replace);
    // A file that appeared there since it was looked at is kept too.
    for (int n = 1; renamed == platform::RenameResult::taken && n <= kKeptBothAttempts; ++n) {
        job.keep_both = true;
        final_name = kept_both_name(name, backup_time, n);
        renamed = os.rename_in(folder, job.temporary, final_name, false);
    }
    if (renamed != platform::RenameResult::done) {
        job.result = Job::Result::failed;
        job.reason = "it cannot be given its name: " + renamed.reason();
        os.remove_in(folder, job.temporary);
        return;
    }
    const std::string_view parent = std::string_view(item.path).substr(0, item.path.size() - name.size());
    const std::string written = parent.empty() ? target : full_path(target, parent.substr(0, parent.size() - 1));
    job.written = platform::join_path(written, final_name);
    job.result = job.keep_both ? Job::Result::kept_both : Job::Result::restored;
}

// Removes a written file that is not to be named.
void drop_job(platform::Platform& os, platform::FileHandle root, Job& job, std::string reason) {
    const std::vector<std::string> parts = split_path(job.item->path);
    FolderWalk walk(os, root);
    std::string why;
    if (walk.walk(parts, false, why) == FolderWalk::Reached::yes) os.remove_in(walk.folder(), job.temporary);
    job.result = Job::Result::failed;
    job.reason = std::move(reason);
}

unsigned thread_count(platform::Platform& os, const RestoreRequest& request, std::size_t jobs) {
    // Writing waits on the disk (each file is synced) as much as it
    // inflates: more threads than cores keep both busy.
    const unsigned machine = os.usable_processors();
    const unsigned wanted = request.threads != 0 ? request.threads : std::min(kMaxThreads, 2 * machine);
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(wanted, jobs)));
}

}  // namespace

RestoreSummary restore_backup(platform::Platform& os, const RestoreRequest& request) {
    const auto start = os.steady_now();
    RestoreSummary summary;
    const auto fail = [&](std::string problem) {
        summary.outcome = RestoreOutcome::failed;
        summary.problem = std::move(problem);
        summary.seconds = std::chrono::duration<double>(os.steady_now() - start).count();
        return summary;
    };
    // The index is read twice (once by list_backup): the listing names, the
    // index holds what extraction needs. Both read the directory alone.
    const BackupListing listing = list_backup(os, request.archive);
    if (listing.outcome != ListingOutcome::read) return fail("the backup cannot be read: " + listing.problem);
    const ArchiveIndex index = read_archive_index(os, request.archive);
    if (index.outcome != CheckOutcome::intact || index.entries.size() != listing.items.size()) {
        return fail("the backup cannot be read: " + index.problem);
    }
    summary.target = request.target.empty() ? listing.source_folder : request.target;
    if (summary.target.empty()) return fail("the backup does not say which folder it backs up: choose a folder");

    // What was asked for.
    std::vector<std::string> wanted;
    for (const std::string& path : request.paths) wanted.push_back(wanted_path(path));
    std::vector<bool> found(wanted.size(), false);
    std::vector<const BackupItem*> chosen;
    for (const BackupItem& item : listing.items) {
        bool picked = wanted.empty();
        for (std::size_t w = 0; w < wanted.size(); ++w) {
            // A refused entry is named by its stored name, which a path given
            // may not match: it is picked by where it would have gone.
            if (is_below(item.path, wanted[w])) {
                picked = true;
                found[w] = true;
            }
        }
        if (!picked) continue;
        if (!item.refused.empty()) {
            summary.failed.push_back({item.stored_name, {}, item.refused});
        } else if (!item.folder) {
            chosen.push_back(&item);
        }
    }
    for (std::size_t w = 0; w < wanted.size(); ++w) {
        if (!found[w]) summary.failed.push_back({wanted[w], {}, kNothingNamed});
    }

    const platform::Result<platform::FileHandle> opened = os.open_source_file(request.archive);
    if (!opened) return fail("the backup cannot be opened: " + opened.reason());
    const platform::FileHandle archive = *opened;
    struct Closer {
        platform::Platform& os;
        platform::FileHandle file;
        ~Closer() { os.close_file(file); }
    } closer{os, archive};

    // The password: the settings' one, or one asked for until it opens.
    std::optional<std::string> password = request.password;
    const auto encrypted = std::find_if(chosen.begin(), chosen.end(), [](const BackupItem* i) { return i->encrypted; });
    if (encrypted != chosen.end()) {
        for (int attempt = 1;; ++attempt) {
            EntryExtractor probe(os, archive, index, password);
            if (probe.password_opens(index.entries[(*encrypted)->entry])) break;
            password = request.ask_password ? request.ask_password(request.archive, attempt) : std::nullopt;
            if (!password) return fail(kPassword);
        }
    }

    const platform::Result<platform::FileHandle> target = os.open_target_folder(summary.target, true);
    if (!target) return fail("the folder " + summary.target + " cannot be opened: " + target.reason());
    const platform::FileHandle root = *target;
    struct FolderCloser {
        platform::Platform& os;
        platform::FileHandle folder;
        ~FolderCloser() { os.close_folder(folder); }
    } root_closer{os, root};

    // What stands in each file's place, and what to do about it.
    std::vector<Job> jobs;
    jobs.reserve(chosen.size());
    std::optional<ConflictChoice> for_all = request.conflicts;
    for (const BackupItem* item : chosen) {
        if (request.abort != nullptr && request.abort->load()) break;
        const std::vector<std::string> parts = split_path(item->path);
        FolderWalk walk(os, root);
        std::string why;
        const FolderWalk::Reached reached = walk.walk(parts, false, why);
        if (reached == FolderWalk::Reached::refused) {
            summary.failed.push_back({item->path, {}, why});
            continue;
        }
        Job job;
        job.item = item;
        if (reached == FolderWalk::Reached::yes) {
            platform::FileInfo info;
            const platform::NameKind kind = os.name_kind_in(walk.folder(), parts.back(), info);
            if (kind == platform::NameKind::folder) {
                summary.failed.push_back({item->path, {}, kFolderInPlace});
                continue;
            }
            if (kind == platform::NameKind::file && info.size == item->size &&
                holds_item(os, walk.folder(), parts.back(), *item)) {
                summary.unchanged.push_back({item->path, full_path(summary.target, item->path), {}});
                continue;
            }
            if (kind != platform::NameKind::missing) {
                ConflictChoice choice = ConflictChoice::keep_both;
                if (for_all) {
                    choice = *for_all;
                } else if (request.ask) {
                    const RestoreConflict conflict{item->path,
                                                   full_path(summary.target, item->path),
                                                   item->size,
                                                   item->modified,
                                                   info.size,
                                                   file_time_seconds(info.write_time),
                                                   kind == platform::NameKind::file};
                    const ConflictAnswer answer = request.ask(conflict);
                    choice = answer.choice;
                    if (answer.for_all) for_all = choice;
                }
                if (choice == ConflictChoice::skip) {
                    summary.skipped.push_back({item->path, full_path(summary.target, item->path), kSkipped});
                    continue;
                }
                job.replace = choice == ConflictChoice::replace;
                job.keep_both = choice == ConflictChoice::keep_both;
            }
        }
        jobs.push_back(std::move(job));
    }

    uint64_t bytes_total = 0;
    for (const Job& job : jobs) bytes_total += job.item->size;
    Writing writing(request, jobs.size(), bytes_total);
    const platform::LocalTime backup_time = os.local_time(listing.time);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        EntryExtractor extractor(os, archive, index, password, request.abort);
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= jobs.size() || writing.aborted()) break;
            write_job(os, root, extractor, index, i, jobs[i], writing);
        }
        writing.worker_done();
    };
    std::vector<std::thread> workers;
    const unsigned threads = thread_count(os, request, jobs.size());
    for (unsigned t = 0; t < threads && !jobs.empty(); ++t) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // out of threads: those that started write everything
        }
    }
    if (workers.empty() && !jobs.empty()) {
        work();
        writing.report(os, start);
    } else {
        writing.report_until_done(static_cast<unsigned>(workers.size()), os, start);
    }
    for (std::thread& worker : workers) worker.join();

    // Every file written is synced at once, then named: each is whole and
    // checked, so that even one written before Abort is given its name.
    const bool any_written = std::any_of(jobs.begin(), jobs.end(),
                                         [](const Job& job) { return job.result == Job::Result::written; });
    const platform::Done synced = any_written ? os.sync_written_files(root) : platform::Done();
    const std::string sync_problem = synced ? std::string() : "it cannot be synced: " + synced.reason();
    for (Job& job : jobs) {
        if (job.result != Job::Result::written) continue;
        if (synced) {
            name_job(os, root, backup_time, summary.target, job);
        } else {
            drop_job(os, root, job, sync_problem);
        }
    }

    for (Job& job : jobs) {
        switch (job.result) {
            case Job::Result::restored:
                summary.restored.push_back({job.item->path, std::move(job.written), {}});
                summary.bytes += job.item->size;
                break;
            case Job::Result::kept_both:
                summary.kept_both.push_back({job.item->path, std::move(job.written), {}});
                summary.bytes += job.item->size;
                break;
            case Job::Result::failed: summary.failed.push_back({job.item->path, {}, std::move(job.reason)}); break;
            case Job::Result::pending:
            case Job::Result::written: break;
        }
    }
    summary.seconds = std::chrono::duration<double>(os.steady_now() - start).count();
    if (request.abort != nullptr && request.abort->load()) {
        summary.outcome = RestoreOutcome::aborted;
    } else if (!summary.failed.empty() || !summary.skipped.empty()) {
        summary.outcome = RestoreOutcome::partly;
    }
    return summary;
}

int restore_exit_status(const RestoreSummary& summary) {
    switch (summary.outcome) {
        case RestoreOutcome::restored: return 0;
        case RestoreOutcome::partly: return 3;
        case RestoreOutcome::failed: return 1;
        case RestoreOutcome::aborted: return 130;
    }
    return 1;
}

namespace {

std::string files_text(uint64_t n) { return count_text(n) + (n == 1 ? " file" : " files"); }

std::string seconds_text(double seconds) {
    const auto whole = static_cast<uint64_t>(seconds + 0.5);
    return whole < 1 ? "under a second" : count_text(whole) + (whole == 1 ? " second" : " seconds");
}

}  // namespace

std::string restore_summary_text(const RestoreSummary& summary) {
    if (summary.outcome == RestoreOutcome::failed) return "Nothing was restored: " + summary.problem + ".";
    const uint64_t written = summary.restored.size() + summary.kept_both.size();
    std::string text;
    if (summary.outcome == RestoreOutcome::aborted) {
        text = "Restore stopped: " + files_text(written) + " (" + size_text(summary.bytes) + ") restored to " +
               summary.target + " before Abort";
    } else {
        text = "Restored " + files_text(written) + " (" + size_text(summary.bytes) + ") to " + summary.target + " in " +
               seconds_text(summary.seconds);
    }
    std::vector<std::string> others;
    if (!summary.kept_both.empty())
        others.push_back(count_text(summary.kept_both.size()) + " kept beside a differing file");
    if (!summary.unchanged.empty()) others.push_back(count_text(summary.unchanged.size()) + " already there");
    if (!summary.skipped.empty()) others.push_back(count_text(summary.skipped.size()) + " skipped");
    if (!summary.failed.empty()) others.push_back(count_text(summary.failed.size()) + " not restored");
    for (std::size_t i = 0; i < others.size(); ++i) text += (i == 0 ? "; " : ", ") + others[i];
    return text;
}

std::vector<std::string> restore_detail_lines(const RestoreSummary& summary) {
    std::vector<std::string> lines;
    for (const RestoredFile& file : summary.failed) lines.push_back("Not restored: " + file.path + ": " + file.reason);
    for (const RestoredFile& file : summary.skipped) lines.push_back("Skipped: " + file.path + ": " + file.reason);
    for (const RestoredFile& file : summary.kept_both) {
        lines.push_back("Kept both: " + file.path + ", the backup's copy as " + file.written);
    }
    return lines;
}

std::string restore_status_text(const RestoreProgress& progress) {
    if (progress.stopping) return "Stopping\xE2\x80\xA6";
    ProgressSnapshot snapshot{progress.files_done, progress.files_total, progress.bytes_done, progress.bytes_total};
    return status_text(snapshot, progress.seconds_left);
}

}  // namespace tovik
