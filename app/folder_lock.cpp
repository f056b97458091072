#include "app/folder_lock.h"

namespace tovik {

FolderLock::FolderLock(platform::Platform& os, const std::string& folder, const LockWait& wait) : os_(os) {
    // The platform's clock, so that the wait's bounds hold whatever the
    // pauses take, and a test can move it.
    const auto began = os_.steady_now();
    bool shown = false;
    for (;;) {
        switch (os_.lock_folder(folder, lock_)) {
            case platform::LockResult::held: state_ = FolderLockState::held; return;
            case platform::LockResult::unavailable: state_ = FolderLockState::unavailable; return;
            case platform::LockResult::in_the_way: state_ = FolderLockState::in_the_way; return;
            case platform::LockResult::busy: break;
        }
        if (wait.abort_requested && wait.abort_requested()) {
            state_ = FolderLockState::aborted;
            return;
        }
        const auto waited = os_.steady_now() - began;
        if (waited >= kLockWaitLimit) {
            state_ = FolderLockState::timed_out;
            return;
        }
        if (!shown && waited >= kLockWaitShownAfter) {
            shown = true;
            if (wait.shown) wait.shown();
        }
        os_.pause_ms(kLockPollMs);
    }
}

FolderLock::~FolderLock() {
    if (state_ == FolderLockState::held) os_.unlock_folder(lock_);
}

}  // namespace tovik
