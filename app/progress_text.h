// What the progress windows say while a run goes on and when it has ended:
// the same words in the Windows dialog, the GTK window and the terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// Where a run stands: files and bytes done of all collected.
struct ProgressSnapshot {
    uint64_t files_done = 0;
    uint64_t files_total = 0;
    uint64_t bytes_done = 0;
    uint64_t bytes_total = 0;
};

// 1234567 -> "1,234,567".
std::string count_text(uint64_t n);
// Decimal units, as file managers show sizes: "0 bytes", "950 bytes",
// "1.2 KB", "312 MB", "1.2 GB".
std::string size_text(uint64_t bytes);
// The bar's position in 0..range: bytes done over all bytes (files, when
// the files hold no bytes at all); never past the end, whatever a file that
// grew while it was read adds.
uint32_t bar_position(const ProgressSnapshot& progress, uint32_t range);
// Seconds left, once an estimate can be honest: after 3 seconds and 5 % of
// the bytes; the rate so far carried on to the end.
std::optional<double> seconds_left(double elapsed_seconds, uint64_t bytes_done, uint64_t bytes_total);
// "about 2 minutes left"
std::string time_left_text(double seconds);
// One part of a status line. A line too long for its terminal drops whole
// parts, the lowest `keep` first, and never cuts one: a number cut short
// ("55 MB of 55") says something false. Parts of one group are joined with
// ", ", a part of another group follows with `apart`.
struct StatusField {
    std::string text;
    int keep = 0;
    int group = 0;
    const char* apart = " ";
};

// How long each part of the terminal's line stays: the time left longest.
inline constexpr int kKeepHint = 0;
inline constexpr int kKeepFiles = 1;
inline constexpr int kKeepBytes = 2;
inline constexpr int kKeepName = 3;
inline constexpr int kKeepBar = 4;
inline constexpr int kKeepTimeLeft = 5;

// The parts, in order, with nothing dropped.
std::string joined_status(const std::vector<StatusField>& fields);
// The parts that fit in fewer columns than the terminal has (a line that
// reached the last column would wrap, and each redraw add a line).
std::string fit_status_line(std::vector<StatusField> fields, std::size_t terminal_columns);

// The terminal's line: "Tovik Backup [####......] 1,234 of 4,939 files,
// 312 MB of 1.2 GB, about 2 minutes left  (Ctrl+C aborts)", shortened as
// fit_status_line does: the hint goes first, then the files, the bytes,
// the name and the bar, and the time left last.
std::string terminal_status_line(std::string_view name, std::string_view bar, const std::vector<StatusField>& status,
                                 std::size_t terminal_columns);

// "1,234 of 4,939 files", "312 MB of 1.2 GB", "about 2 minutes left"
std::vector<StatusField> status_fields(const ProgressSnapshot& progress, std::optional<double> left);
// "1,234 of 4,939 files, 312 MB of 1.2 GB, about 2 minutes left"
std::string status_text(const ProgressSnapshot& progress, std::optional<double> left);

// "Checking the backup… 12 MB of 31 MB", while the archive is read back.
std::vector<StatusField> check_status_fields(const ProgressSnapshot& progress);
std::string check_status_text(const ProgressSnapshot& progress);

// What a complete run tells the user.
struct RunSummary {
    uint64_t files = 0;
    uint64_t bytes = 0;          // the files' bytes
    uint64_t archive_bytes = 0;  // the archive's size
    double seconds = 0;
    std::string archive;  // its full path
    uint64_t pruned = 0;  // old archives deleted after it (Keep)
    // Stopped after the archive was made, before Keep deleted old ones.
    bool pruning_skipped = false;
    // What could not be backed up ("2 files and 1 folder"); empty when
    // the backup is complete.
    std::string left_out = {};
    // Folders not entered for the full stop their names begin with, and the
    // first few of them, below the folder backed up (see Collection).
    uint64_t dot_folders_passed = 0;
    std::vector<std::string> first_dot_folders = {};
    // Files whose entries were taken over from the last backup's archive.
    uint64_t unchanged = 0;
};
// "Backed up 4,939 files (74 MB, 31 MB in the archive) in 3 seconds", with
// ", 4,900 unchanged since the last backup" inside the brackets when the
// last backup's entries served, and
// what else the user should know of the run, on the same line: "; passed
// over 5 folders whose names begin with a full stop: .git, .cache, .ssh and 2 more"
std::string summary_text(const RunSummary& summary);

// Draws at most ten times a second, so that many small files do not cost
// more drawing than backing up; the end is always drawn by the caller.
class RedrawLimit {
public:
    bool due(double now_seconds) {
        if (drawn_ && now_seconds - last_ < kInterval) return false;
        drawn_ = true;
        last_ = now_seconds;
        return true;
    }

private:
    static constexpr double kInterval = 0.1;
    bool drawn_ = false;
    double last_ = 0;
};

}  // namespace tovik
