// Inside the backup run, for its tests.
#pragma once

#include <string>

#include "app/progress_window.h"
#include "app/run_backup.h"
#include "zip/archive.h"

namespace tovik {

// run_backup whose archive takes the tests' hooks.
RunOutcome run_backup(platform::Platform& os, const std::string& source_path, ProgressWindow& window,
                      const ArchiveHooks& hooks);

// The threads that add files: as many as the machine runs at once, or fewer
// when TOVIK_THREADS says so.
unsigned backup_threads(platform::Files& os);

}  // namespace tovik
