// What the restore window's search across a folder's backups costs, step by
// step as the window takes them: finding the folder's backups (reading each
// one's origin), listing every one of them from its central directory (the
// first search pays that; the listings are kept for the next), then for each
// text the search itself and the rows it shows. Prints the median of each.
//   search_bench BACKUP_FOLDER SOURCE_FOLDER ROUNDS TEXT...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/restore.h"
#include "app/restore_view.h"
#include "platform/platform.h"

namespace {

template <typename Work>
double median_seconds(int rounds, Work work) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: search_bench BACKUP_FOLDER SOURCE_FOLDER ROUNDS TEXT...\n");
        return 2;
    }
    tovik::platform::Platform& os = tovik::platform::native();
    const int rounds = std::max(1, std::atoi(argv[3]));
    const tovik::RestorePlace place = tovik::restore_place(os, argv[1], argv[2]);
    std::vector<tovik::BackupArchive> backups;
    const double finding = median_seconds(rounds, [&] { backups = tovik::place_backups(os, place); });
    if (backups.empty()) {
        std::fprintf(stderr, "no backups of %s under %s: %s\n", argv[2], argv[1], place.problem.c_str());
        return 1;
    }
    std::vector<tovik::BackupListing> listings;
    std::size_t items = 0;
    const double listing = median_seconds(rounds, [&] {
        listings.clear();
        for (const tovik::BackupArchive& backup : backups) listings.push_back(tovik::list_backup(os, backup.path));
    });
    for (const tovik::BackupListing& one : listings) items += one.items.size();
    std::printf("%zu backups, %zu entries in all\n", backups.size(), items);
    std::printf("finding the backups: %.1f ms\n", finding * 1000);
    std::printf("listing them all: %.1f ms\n", listing * 1000);
    for (int t = 4; t < argc; ++t) {
        std::vector<tovik::FileVersion> found;
        const double search = median_seconds(rounds, [&] { found = tovik::search_backups(listings, argv[t]); });
        std::size_t rows = 0;
        const double shown = median_seconds(rounds, [&] { rows = tovik::version_rows(os, backups, found).size(); });
        std::printf("\"%s\": %zu versions; search %.1f ms, its rows %.1f ms\n", argv[t], rows, search * 1000,
                    shown * 1000);
    }
    return 0;
}
