#pragma once

#include <string>

#include "app/progress_window.h"
#include "platform/platform.h"

namespace tovik {

enum class RunOutcome {
    complete,       // every collected file is in the archive
    nothing_to_do,  // the folder holds no file to back up
    incomplete,     // the archive holds everything but the files and folders reported
    failed,         // the run stopped with a message, or found no source
    aborted,        // the user stopped it; no archive is left
};

// The whole job of one program start: back up the folder of `source_path`
// (the folder itself, or the one that holds the named file) into a new
// date-stamped archive, through `os`. Every outcome ends with
// window.run_finished().
RunOutcome run_backup(platform::Platform& os, const std::string& source_path, ProgressWindow& window);

// The exit status of the Linux program, by the platform's convention: 0 for
// a complete backup (or nothing to back up), 1 for one that failed (no
// usable archive), 3 for one that is complete but for the files and folders
// reported, 130 after an abort (as after Ctrl+C).
int exit_status(RunOutcome outcome);

// What an interrupt (Ctrl+C, SIGTERM, SIGHUP) does: the first asks the run
// to stop; another, while that abort still waits (a read blocked on a slow
// disk, say), ends the process at once, deleting the unfinished archive.
void interrupt_run(ProgressWindow& window);

}  // namespace tovik
