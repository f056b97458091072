// Which of one backed-up folder's archives Keep deletes: a count of the
// newest, or thinning by age (everything recent, then one a day, a week, a
// month), so that a burst of runs after a mistake never pushes out the only
// archive that holds the good version. One pure rule, for pruning after a
// run and for making room before one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/archive_name.h"
#include "platform/platform.h"

namespace tovik {

struct KeepRule {
    enum class Kind { all, newest, by_age };
    Kind kind = Kind::all;
    unsigned newest = 0;  // newest: how many
    // by_age: how many calendar months (this one included) keep their
    // newest archive; none keeps one of every month for ever.
    std::optional<unsigned> months;
    bool operator==(const KeepRule&) const = default;
};

// Keep=N: the newest `count`; 0 keeps them all.
KeepRule keep_newest(unsigned count);

// By age, what counts as recent and how far back days and weeks reach.
inline constexpr int64_t kKeepAllSeconds = 24 * 60 * 60;
inline constexpr int kKeepDays = 30;
inline constexpr int kKeepWeeks = 26;

// One of the folder's archives.
struct KeepCandidate {
    ArchiveStamp stamp;
    // Whether its run backed up every file (its comment does not say
    // otherwise).
    bool complete = true;
    // Made by the run that prunes, or published meanwhile by one that ran
    // beside it: kept, and newer than every other whatever its name says
    // (runs within one second, or a clock set back, give it an older name).
    bool just_made = false;
};

// The candidates the rule deletes, as indices into `archives`, oldest
// first. `now` is the run's time in seconds since 1970; days, weeks and
// months are those of the local calendar (os.local_time) at the time each
// name holds. The newest complete archive, and every one just made, is
// never among them.
std::vector<std::size_t> archives_to_delete(platform::Platform& os, const std::vector<KeepCandidate>& archives,
                                            const KeepRule& rule, int64_t now);

}  // namespace tovik
