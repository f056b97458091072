// Adding many files at once, with workers that make the entries ahead of the
// one being written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zip/archive.h"

namespace tovik {

struct ArchiveWriter;

// Archive::add_files with up to `workers` worker threads; the entries ahead
// of the one being written hold at most about `ahead_budget` bytes in memory.
// Workers that the system refuses to start are done without; false when not
// one could start, and nothing was added.
inline constexpr uint64_t kAheadBudget = 32u << 20;
bool add_files_in_parallel(ArchiveWriter& writer, const std::vector<std::string>& paths, const EntryNaming& name_of,
                           unsigned workers, uint64_t ahead_budget,
                           const std::function<bool(std::size_t, ArchiveResult)>& added);

}  // namespace tovik
