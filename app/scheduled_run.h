// The scheduled backup (the command line --scheduled, which the system's
// timer starts): every remembered folder in turn, one ordinary run each,
// Keep and the read-back check as the settings say, with no window while
// all is well. Only what needs the user is told, in a notice that the front
// end turns into a notification that stays until it is seen: a run that
// failed or is incomplete, with the run's message, an entry of the list that
// cannot be read (a failed run of its own, in the log of runs too), and,
// once, a folder whose newest complete backup is older than the reminder
// allows (such an entry among them, never having one). A backup folder that
// is not connected (an unplugged drive) fails every folder's run alike: none
// is started, one notice names them all, once until the folder is back, and
// the system starts the scheduled backup again a while later.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/folder_rows.h"
#include "app/progress_window.h"
#include "app/reminder.h"
#include "app/run_backup.h"
#include "platform/platform.h"

namespace tovik {

enum class NoticeKind { failed, incomplete, overdue, list_unreadable, waiting };

// Whether a notice is shown as urgent, staying until it is seen: what
// failed is; a reminder, or backups waiting for their drive, are not.
bool is_urgent(NoticeKind kind);

// What one notification says, and the folder its click opens the main
// window at (empty for the list as a whole).
struct Notice {
    NoticeKind kind = NoticeKind::failed;
    std::string folder;
    std::string title;  // "Backup failed: Documents"
    std::string body;   // the run's message, or the reminder
    bool operator==(const Notice&) const = default;
};

// The window of a run nobody watches: it shows nothing and keeps what the
// run said, for the notice.
class SilentWindow : public ProgressWindow {
public:
    std::vector<std::string> messages;
    void show_message(const std::string& text) override { messages.push_back(text); }
    void show_summary(const RunSummary&) override {}
    void run_finished() override {}
    bool shows_bar() const override { return false; }

private:
    // On standard error, which the system's journal keeps for the timer's
    // service: a scheduled run that waits says so while it waits.
    void on_waiting(const std::string& text) override;
};

struct ScheduledResult {
    std::vector<FolderRun> runs;
    std::vector<Notice> notices;  // in the order they were given to `notify`
    int exit_status = 0;          // the worst of the runs'
};

// Gives one notice to the user; false when it could not be shown.
using Notify = std::function<bool(const Notice&)>;
// Told as each folder's run ends, with what the run said.
using RunEnded = std::function<void(const FolderRun& run, const std::vector<std::string>& messages)>;

// Backs up the remembered folders in turn and notifies as above. `run`
// replaces run_backup in tests.
ScheduledResult run_scheduled(platform::Platform& os, const Notify& notify, const RunOne& run = {},
                              const RunEnded& ended = {});

// What a terminal shows as a folder's run ends: "/home/me/Docs: complete",
// with the run's first message after a failure or an incomplete run.
std::string run_ended_line(const FolderRun& run, const std::vector<std::string>& messages);

// Forgets that the backups' wait for their backup folder was told, when the
// notice never reached the user: the next scheduled run tells it.
void forget_waiting_told(platform::Platform& os);

// The log-on check alone: a notice for each overdue folder not told of yet.
std::vector<Notice> check_reminders(platform::Platform& os, const Notify& notify);

// The worse of two runs' outcomes, for the scheduled run's exit status: an
// abort, then a failure, then an incomplete run, then the rest.
RunOutcome worse_outcome(RunOutcome a, RunOutcome b);

// A notice as a system that holds only so much of it shows it (Windows'
// balloon: 63 UTF-16 code units of title, 255 of body): each text that is
// longer cut after a whole word (a whole character in a word too long), and
// ended with "…", so that what is cut is seen to be; the same words
// otherwise. The whole notice is in the main window its click opens.
Notice fitted_notice(Notice notice, std::size_t title_units, std::size_t body_units);

// The notices' words.
Notice run_notice(const std::string& folder, RunOutcome outcome, const std::vector<std::string>& messages);
Notice overdue_notice(const Overdue& overdue, int64_t now);

// Interrupting the scheduled run (SIGTERM when the system stops the timer's
// service, or shuts down) aborts the run in progress, and the rest.
void interrupt_scheduled();

}  // namespace tovik
