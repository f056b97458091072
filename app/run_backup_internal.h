// Inside the backup run, for its tests.
#pragma once

namespace tovik {

// The threads that add files: as many as the machine runs at once, or fewer
// when TOVIK_THREADS says so.
unsigned backup_threads();

}  // namespace tovik
