// What checking an archive costs next to writing it: writes every file below
// a folder into an archive (on all cores, as a run does), syncs it, then reads
// it back with check_archive, and prints both times and their ratio.
//   check_bench FOLDER ARCHIVE [PASSWORD [aes]]
// ARCHIVE must not exist; it is removed at the end. The archive is synced
// before the check, so that the check's reads go to the disk.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/entry_naming.h"
#include "platform/platform.h"
#include "zip/archive.h"
#include "reader/archive_check.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: check_bench FOLDER ARCHIVE [PASSWORD [aes]]\n");
        return 2;
    }
    const std::string folder = argv[1], archive = argv[2];
    std::optional<tovik::Protection> protection;
    if (argc > 3 && argv[3][0] != '\0') {
        protection = tovik::Protection{argv[3], argc > 4 && std::string(argv[4]) == "aes"
                                                    ? tovik::Encryption::aes256
                                                    : tovik::Encryption::zip_crypto};
    }
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) paths.push_back(entry.path().string());
    }

    const auto write_start = std::chrono::steady_clock::now();
    tovik::Archive writer(tovik::platform::native(), tovik::platform::native(),
                          tovik::ArchiveOptions{protection, nullptr, nullptr, nullptr, {}});
    if (writer.create(archive) != tovik::ArchiveResult::ok) {
        std::fprintf(stderr, "cannot create %s\n", archive.c_str());
        return 1;
    }
    writer.add_files(
        paths, [](const std::string& path) { return tovik::stored_entry_name(path); },
        tovik::platform::native().usable_processors(), [](std::size_t, tovik::ArchiveResult) { return true; });
    // As a backup asks: the names the writer stored.
    tovik::EntryNames added = writer.entry_names();
    if (writer.close() != tovik::ArchiveResult::ok) {
        std::fprintf(stderr, "cannot close %s\n", archive.c_str());
        return 1;
    }
    const int fd = ::open(archive.c_str(), O_RDONLY);
    ::fsync(fd);
    ::close(fd);
    const double write_seconds = seconds_since(write_start);

    tovik::CheckRequest request;
    request.path = archive;
    request.protection = protection;
    request.names = std::move(added);
    const auto check_start = std::chrono::steady_clock::now();
    const tovik::CheckResult result = tovik::check_archive(tovik::platform::native(), request);
    const double check_seconds = seconds_since(check_start);
    std::filesystem::remove(archive);
    if (result.outcome != tovik::CheckOutcome::intact) {
        std::fprintf(stderr, "check failed: %s: %s\n", result.entry.c_str(), result.problem.c_str());
        return 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("files %zu  write %.3f s  check %.3f s  check/(write+check) %.1f %%  peak memory %.1f MiB\n",
                added.size(), write_seconds, check_seconds, 100 * check_seconds / (write_seconds + check_seconds),
                static_cast<double>(usage.ru_maxrss) / 1024);
    return 0;
}
