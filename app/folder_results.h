// What a Back up now over several folders leaves in the main windows once
// it has ended: each folder's own outcome, one line each, and all that its
// run said for the one the user picks. Nothing of a run waits for the user
// meanwhile: what a run would have said in a message box is kept here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/progress_text.h"
#include "app/run_backup.h"

namespace tovik {

struct FolderResult {
    std::string folder;
    RunOutcome outcome = RunOutcome::failed;
    // What the run said, in order: why it failed, what it left out, what
    // it could not delete.
    std::vector<std::string> messages;
    // What it made, after a complete or incomplete run.
    std::optional<RunSummary> summary;
    bool operator==(const FolderResult&) const = default;
};

// The folder's line: "/home/me/Docs: complete. Backed up 12 files (…) in
// 1 second", "…: incomplete. Backed up …; 2 files could not be backed up",
// "…: failed.
// The folder to back up was not found: …", "…: aborted".
std::string result_line(const FolderResult& result);

// All of it, for the folder picked: the line's outcome and summary, the
// archive's path, and every message, each on a line of its own.
std::string result_details(const FolderResult& result);

// Above the lines once the batch has ended: "3 folders backed up: 1
// complete, 1 incomplete, 1 failed"; "1 folder backed up: failed".
std::string results_heading(const std::vector<FolderResult>& results);

}  // namespace tovik
