// Reading a finished archive back from the disk and checking it as a reader
// would: from its end record and central directory, every entry's local
// header, encryption, data (inflated by zlib, not by our own code), CRC-32
// and sizes, and that the entries are exactly the ones the run added.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zip/protection.h"
#include "zip/entry_names.h"

namespace tovik {

struct CheckRequest {
    // The closed archive.
    std::string path;
    // The password it was written with; empty: no entry may be encrypted.
    std::string password;
    Encryption encryption = Encryption::zip_crypto;
    // The entry names of the entries the run added, in order, as given to
    // archive_add_file(s) (stored names do as well: they store unchanged).
    EntryNames names;
    // Threads that check entries side by side; 0: as many as the machine
    // runs at once. The calling thread reads the central directory.
    unsigned threads = 0;
    // Set from another thread to stop the check.
    const std::atomic<bool>* abort = nullptr;
    // Bytes of the archive's entries checked so far, of all of them; on the
    // calling thread, every megabyte or so and once at the end.
    std::function<void(uint64_t done, uint64_t total)> progress;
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

CheckResult check_archive(const CheckRequest& request);

}  // namespace tovik
