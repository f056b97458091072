// Reading a finished archive back from the disk and checking it as a reader
// would: from its end record and central directory, every entry's local
// header, encryption, data (inflated by zlib, not by our own code), CRC-32
// and sizes, and that the entries are exactly the ones the run added.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "zip/archive.h"

namespace tovik {

// The names of the entries a run added, held compactly: a backup of many
// small files keeps them all until its archive is checked. The prefix that
// they share (the backed-up folder) is kept once, the rest back to back.
class EntryNames {
public:
    EntryNames() = default;
    explicit EntryNames(std::string prefix) : prefix_(std::move(prefix)) {}
    EntryNames(std::initializer_list<std::string> names) {
        for (const std::string& name : names) push_back(name);
    }
    EntryNames(const std::vector<std::string>& names) {  // NOLINT: a list of names is one
        for (const std::string& name : names) push_back(name);
    }

    // Room for `count` names of `chars` characters in all, the prefix
    // included: growing by doubling would hold two copies for a moment.
    void reserve(std::size_t count, std::size_t chars) {
        ends_.reserve(count);
        tails_.reserve(chars > count * prefix_.size() ? chars - count * prefix_.size() : chars);
    }
    void push_back(std::string_view name);
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string operator[](std::size_t index) const;

private:
    // A name that does not begin with the prefix is kept whole, marked so.
    static constexpr uint64_t kWhole = uint64_t{1} << 63;
    std::string prefix_;
    std::string tails_;
    std::vector<uint64_t> ends_;  // where each name's tail ends in tails_, with kWhole
};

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
