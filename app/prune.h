// Keeping the newest N archives of a backup, so that unattended backups do
// not fill the disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tovik {

struct PruneResult {
    std::size_t removed = 0;
    // Archives that were to go but could not be deleted.
    std::vector<std::string> not_removed;
};

// Deletes the oldest of `base`'s finished archives in `folder` beyond the
// newest `keep`. Only regular files count, never links, and only under the
// exact name this program gives them; their age is the time in the name,
// not a file time, which copies and restores change.
// `made_now`, the file name of the archive this run made, always stays and
// counts as the newest whatever its name says: runs within one second, or a
// clock set back, give it a name older than those of archives made before.
PruneResult prune_archives(platform::Platform& os, const std::string& folder, std::string_view base, unsigned keep,
                           std::string_view made_now);

}  // namespace tovik
