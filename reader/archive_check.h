// Reading a finished archive back from the disk and checking it as a reader
// would: from its end record and central directory, every entry's local
// header, encryption, data (inflated by zlib, not by our own code), CRC-32
// and sizes, and that the entries are exactly the ones the run added.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "zip/earlier_archive.h"
#include "zip/protection.h"
#include "zip/entry_names.h"
#include "zip/worker_starter.h"

namespace tovik {

struct CheckRequest {
    // The closed archive.
    std::string path;
    // What it was written with; nothing, or an empty password: no entry may
    // be encrypted.
    std::optional<Protection> protection;
    // The names of the entries the run added, in order, as the writer
    // stored them (Archive::entry_names).
    EntryNames names;
    // The entries whose data the writer took over from an earlier archive,
    // in order: their content was proven then, so their bytes on the disk
    // are compared with what was written (its CRC-32) rather than
    // deciphered and inflated again.
    std::vector<TakenOverEntry> taken_over;
    // Threads that check entries side by side; 0: as many as the machine
    // runs at once. The calling thread reads the central directory.
    unsigned threads = 0;
    // Set from another thread to stop the check.
    const std::atomic<bool>* abort = nullptr;
    // Bytes of the archive's entries checked so far, of all of them; on the
    // calling thread, every megabyte or so and once at the end.
    std::function<void(uint64_t done, uint64_t total)> progress;
    // What starts the threads; empty: std::thread. Tests refuse some.
    WorkerStarter start_worker;
};

enum class CheckOutcome {
    intact,
    damaged,
    aborted,
    // The archive could not be opened or read at all, or the system's
    // cryptography failed: nothing is known about its bytes.
    unreadable,
};

struct CheckResult {
    CheckOutcome outcome = CheckOutcome::intact;
    // The stored name of the first bad entry; empty when the damage is not in
    // one (the end of the central directory, the archive's end).
    std::string entry;
    // What was wrong, as a user reads it (lower case, no full stop).
    std::string problem;
};

// The archive is read through `files`.
CheckResult check_archive(platform::Files& files, const CheckRequest& request);

}  // namespace tovik
