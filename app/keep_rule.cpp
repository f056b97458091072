#include "app/keep_rule.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "app/backup_archives.h"

namespace tovik {

namespace {

int64_t day_number(const platform::CalendarDate& date) { return days_since_1970(date.year, date.month, date.day); }

// The Monday that begins the day's week: 1970-01-01 was a Thursday.
int64_t week_of(int64_t day) { return day - ((day + 3) % 7 + 7) % 7; }

int64_t month_number(const platform::CalendarDate& date) { return int64_t{date.year} * 12 + date.month - 1; }

// Where an archive's name puts it on the local calendar.
struct Placed {
    int64_t seconds;
    int64_t day;
    int64_t week;
    int64_t month;
};

Placed place(platform::Platform& os, const ArchiveStamp& stamp) {
    const int64_t seconds = archive_seconds(stamp);
    const platform::CalendarDate date = os.local_time(seconds).date;
    const int64_t day = day_number(date);
    return {seconds, day, week_of(day), month_number(date)};
}

// Newest first by the time in the name (an index breaks ties, so that the
// order never depends on how the folder was listed).
std::vector<std::size_t> by_name(const std::vector<KeepCandidate>& archives) {
    std::vector<std::size_t> order(archives.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&archives](std::size_t a, std::size_t b) {
        return is_newer(archives[a].stamp, archives[b].stamp);
    });
    return order;
}

void keep_by_age(platform::Platform& os, const std::vector<KeepCandidate>& archives,
                 const std::optional<unsigned>& months, int64_t now, std::vector<bool>& kept) {
    const platform::CalendarDate today_date = os.local_time(now).date;
    const int64_t today = day_number(today_date);
    const int64_t this_week = week_of(today);
    const int64_t this_month = month_number(today_date);
    const auto within = [](int64_t value, int64_t first, int64_t last) { return value >= first && value <= last; };

    std::vector<Placed> placed;
    placed.reserve(archives.size());
    for (const KeepCandidate& archive : archives) placed.push_back(place(os, archive.stamp));
    // A name later than now comes from a clock set back since: it counts as
    // recent until the clock has caught up, rather than as the oldest.
    const auto recent = [&](std::size_t i) { return placed[i].seconds >= now - kKeepAllSeconds; };

    std::set<int64_t> days, weeks, month_set, complete_days;
    const std::vector<std::size_t> order = by_name(archives);
    for (const std::size_t i : order) {
        if (!archives[i].complete) continue;
        const Placed& at = placed[i];
        complete_days.insert(at.day);
        const bool newest_of_day = days.insert(at.day).second;
        const bool newest_of_week = weeks.insert(at.week).second;
        const bool newest_of_month = month_set.insert(at.month).second;
        if (recent(i) || (newest_of_day && within(at.day, today - (kKeepDays - 1), today)) ||
            (newest_of_week && within(at.week, this_week - 7 * (kKeepWeeks - 1), this_week)) ||
            (newest_of_month && (!months || within(at.month, this_month - *months + 1, this_month)))) {
            kept[i] = true;
        }
    }
    // An incomplete archive stands in for the complete one its day lacks:
    // kept as that one would be by the days' rule, and only while the day
    // has none.
    std::set<int64_t> incomplete_days;
    for (const std::size_t i : order) {
        if (archives[i].complete) continue;
        const Placed& at = placed[i];
        if (complete_days.contains(at.day)) continue;
        const bool newest_of_day = incomplete_days.insert(at.day).second;
        if (recent(i) || (newest_of_day && within(at.day, today - (kKeepDays - 1), today))) kept[i] = true;
    }
}

}  // namespace

KeepRule keep_newest(unsigned count) {
    return count == 0 ? KeepRule{} : KeepRule{KeepRule::Kind::newest, count, std::nullopt};
}

std::vector<std::size_t> archives_to_delete(platform::Platform& os, const std::vector<KeepCandidate>& archives,
                                            const KeepRule& rule, int64_t now) {
    if (rule.kind == KeepRule::Kind::all || (rule.kind == KeepRule::Kind::newest && rule.newest == 0)) return {};
    std::vector<bool> kept(archives.size(), false);
    // Newest first as the runs were made: those just made, then the rest by
    // their names.
    std::vector<std::size_t> order = by_name(archives);
    std::stable_partition(order.begin(), order.end(), [&archives](std::size_t i) { return archives[i].just_made; });
    for (const std::size_t i : order) {
        if (archives[i].just_made) kept[i] = true;
    }
    if (const auto newest_complete = std::find_if(order.begin(), order.end(),
                                                  [&archives](std::size_t i) { return archives[i].complete; });
        newest_complete != order.end()) {
        kept[*newest_complete] = true;
    }
    if (rule.kind == KeepRule::Kind::newest) {
        for (std::size_t n = 0; n < order.size() && n < rule.newest; ++n) kept[order[n]] = true;
    } else {
        keep_by_age(os, archives, rule.months, now, kept);
    }
    std::vector<std::size_t> deleted;
    for (auto i = order.rbegin(); i != order.rend(); ++i) {
        if (!kept[*i]) deleted.push_back(*i);
    }
    return deleted;
}

}  // namespace tovik
