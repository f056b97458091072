// The log of runs: one line for every run, however it was started (a file
// manager, the main window, the schedule), in runs.log where the platform
// keeps it (beside the settings file on Linux). The main window shows the
// last runs from it, and opens a folder's last message from it; nothing
// else reads it, so a damaged line costs only that line.
//
// A line is tab-separated: the local time ("2026-12-14 21:03"), the
// outcome, the folder, the archive (empty without one), the files backed
// up, the files and folders left out, and the run's first message. Tabs,
// line breaks, '%' and other control characters in them are written as %XX.
// The file is kept short: past kRunLogTrimLines lines or kRunLogMaxBytes
// bytes, only the newest kRunLogKeepLines lines are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_backup.h"
#include "platform/platform.h"

namespace tovik {

inline constexpr std::size_t kRunLogKeepLines = 200;
inline constexpr std::size_t kRunLogTrimLines = 250;
inline constexpr std::size_t kRunLogMaxBytes = 64 * 1024;
// Longer messages are cut here (at a character's start): the log says
// what went wrong, the run's window said it whole.
inline constexpr std::size_t kRunLogMessageBytes = 400;

struct RunLogEntry {
    platform::LocalTime when{};
    RunOutcome outcome = RunOutcome::failed;
    std::string folder;     // as the run was given it, or as it found it
    std::string archive;    // the archive it left, if any
    uint64_t files = 0;     // backed up
    uint64_t left_out = 0;  // files and folders that could not be
    std::string message;    // the first thing the run said, if anything
};

// The word a line gives an outcome: "complete", "incomplete", "failed",
// "aborted", "nothing to back up".
std::string_view outcome_word(RunOutcome outcome);

std::string format_run_log_line(const RunLogEntry& entry);  // without the line break
std::optional<RunLogEntry> parse_run_log_line(std::string_view line);

// Adds the entry to the log in one write, which never mixes with the line
// of a run that ends beside it, and trims the log when it has grown past its
// bound. Appends and trims take turns under the log's own lock (runs.log.lock
// beside it), so that no trim writes the log back without a line appended
// after it read it; nothing else is taken while it is held, so that no run
// waits on it longer than a trim takes. False when the log could not be
// written: the run goes on all the same, the log being no part of the backup.
bool append_run_log(platform::Platform& os, const RunLogEntry& entry);

// The log's readable lines, oldest first; empty when there is no log.
std::vector<RunLogEntry> read_run_log(platform::Platform& os);

// The newest `count` entries, newest first.
std::vector<RunLogEntry> last_runs(const std::vector<RunLogEntry>& log, std::size_t count);

// The newest entry of this folder, if the log holds one.
std::optional<RunLogEntry> last_run_of(const std::vector<RunLogEntry>& log, std::string_view folder);

// The path of a record of the program's own kept beside the log ("reminded"
// beside runs.log); empty when the platform keeps no log.
std::string beside_run_log(platform::Platform& os, std::string_view name);

// "2026-12-14 21:03"
std::string log_time_text(const platform::LocalTime& when);

// What the main window says over itself once a notification opened it at
// `folder`: "Last backup of <folder> (<when>, <outcome>):" and that run's
// message on the next line; empty when the log holds no message of its
// last run.
std::string last_run_notice(const std::vector<RunLogEntry>& log, const std::string& folder);

}  // namespace tovik
