// What a run in progress tells an open main window, wherever the run was
// started (the window itself, a file manager, a terminal, the schedule): a
// small file of its own in "running" beside the log of runs, saying which
// folder it backs up and how far it is, rewritten as the bar moves and
// removed once the run's line is in the log.
//
// A file, not a message to the window: the window may be closed, or opened
// in the middle of a run, and a run never has to know whether one is open
// or wait for it. The windows look at the folder once a second, which is
// all the bar of a row needs, costs a listing of a few names, and works the
// same on both systems and on a home folder on a network share, where the
// system's notifications of changes may never come.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/progress_window.h"
#include "platform/platform.h"

namespace tovik {

// A run rewrites its file at least this often while it lives; a file older
// than kRunStatusStaleSeconds is a run's that ended without removing it (a
// kill, a power cut): no window shows it, and the next look removes it.
inline constexpr int64_t kRunStatusRewriteSeconds = 10;
inline constexpr int64_t kRunStatusStaleSeconds = 60;

struct RunningBackup {
    std::string folder;     // the folder backed up, as the run took it
    unsigned percent = 0;   // how far the bar is, 0..100
    bool checking = false;  // the archive is being read back (the bar started over)
    int64_t written = 0;    // when the file was last written, in seconds since 1970
    bool operator==(const RunningBackup&) const = default;
};

// The file's content: "<percent> <written> <b|c>\n<folder>" (b: backing up,
// c: checking), the folder as it is,
// whatever characters it holds.
std::string format_run_status(const RunningBackup& running);
std::optional<RunningBackup> parse_run_status(std::string_view content);

// Where the runs' files are; empty where the system names no place for
// the log of runs.
std::string run_status_folder(platform::Platform& os);

// The time the files are written with, in seconds since 1970: the system's
// own clock, which every process reads alike, and not the platform's, which
// tests fix for the archives' names.
int64_t run_status_now();

// The runs going on at `now`, by the files of the living ones; the files of
// runs that died are removed.
std::vector<RunningBackup> running_backups(platform::Platform& os, int64_t now = run_status_now());

// The running backup of `folder` among `running`, if any.
const RunningBackup* running_backup_of(const std::vector<RunningBackup>& running, std::string_view folder);

// Whether a run began or ended between two looks (the folders differ, in
// any order), rather than only moving on: a window then reads its list and
// the log of runs again, where otherwise it changes its rows' figures.
bool runs_began_or_ended(const std::vector<RunningBackup>& before, const std::vector<RunningBackup>& now);

// "Backing up… 40 %" or "Checking the backup… 40 %", as a row of the list
// says it.
std::string running_text(const RunningBackup& running);

// One run's file for as long as the object lives: written at once, then
// once a second by a thread of its own as `window`'s bar moves (and at
// least every kRunStatusRewriteSeconds), removed by the destructor. Without
// a thread (a process limit) it is written once and stays at its first
// figure. Nothing of the run depends on it: a file that cannot be written
// is left at that.
class RunStatusFile {
public:
    RunStatusFile(platform::Platform& os, std::string folder, const ProgressWindow& window,
                  std::function<int64_t()> clock = run_status_now);
    ~RunStatusFile();
    RunStatusFile(const RunStatusFile&) = delete;
    RunStatusFile& operator=(const RunStatusFile&) = delete;

    // The file's path; empty where there is none.
    const std::string& path() const { return path_; }
    // Writes the file now if the bar moved since, or it is due.
    void update();

private:
    platform::Platform& os_;
    const ProgressWindow& window_;
    std::string folder_;
    std::function<int64_t()> clock_;
    std::string path_;
    // Guards what was written and the stop.
    std::mutex mutex_;
    std::optional<RunningBackup> written_;
    std::condition_variable stop_changed_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace tovik
