// The lock of a backup's archive folder, which runs of that backup take in
// turn while they publish their archive and prune old ones. Publishing and
// pruning take moments, so a lock held longer is shown, and one held for
// minutes is given up on: the run never waits for ever on another process,
// and an abort is honoured while it waits.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace tovik {

// How often a run looks again whether the lock came free.
inline constexpr unsigned kLockPollMs = 50;
// A wait longer than this is shown.
inline constexpr std::chrono::seconds kLockWaitShownAfter{1};
// A wait this long ends the run: the lock is no longer another run's
// moment of publishing.
inline constexpr std::chrono::minutes kLockWaitLimit{10};

enum class FolderLockState {
    held,         // this run's until the FolderLock goes
    unavailable,  // the system offers no lock there: the run goes on without one
    in_the_way,   // something at the lock's name can never be a lock: likewise, and the user is told
    aborted,      // the user stopped the run while it waited
    timed_out,    // another process held it for kLockWaitLimit
};

struct LockWait {
    // Asked between attempts.
    std::function<bool()> abort_requested;
    // Called once, when the wait has lasted kLockWaitShownAfter.
    std::function<void()> shown;
};

class FolderLock {
public:
    FolderLock(platform::Platform& os, const std::string& folder, const LockWait& wait);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    FolderLockState state() const { return state_; }

private:
    platform::Platform& os_;
    platform::FileHandle lock_ = platform::kNoFile;
    FolderLockState state_ = FolderLockState::unavailable;
};

}  // namespace tovik
