// Hostile bytes as an archive on the disk: the check must come to an answer
// (intact, damaged, or unreadable) and the origin read must give one or
// nothing, whatever the bytes: no crash, no hang, no sanitizer report. The
// check expects the first entry that the archive's own directory names, so
// that the bytes reach the entries' headers and data, not only the names;
// and the input's size picks the password the check asks for, so that the
// deciphering paths are fed too.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "tests/fuzz/work_folder.h"
#include "reader/archive_check.h"
#include "reader/archive_origin.h"
#include "zip/protection.h"

namespace {

std::optional<tovik::Protection> asked_protection(std::size_t size) {
    switch (size % 3) {
        case 1: return tovik::Protection{"secret", tovik::Encryption::zip_crypto};
        case 2: return tovik::Protection{"secret", tovik::Encryption::aes256};
        default: return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tovik::fuzz::make_work_folder("tovik-reader-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovik;
    const std::string path = (tovik::fuzz::work_folder / "input.zip").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out.flush()) std::abort();
    }

    const std::optional<ArchiveOrigin> origin = read_archive_origin(platform::current(), path);

    CheckRequest request;
    request.path = path;
    request.protection = asked_protection(size);
    if (origin && !origin->first_entry.empty()) request.names = EntryNames{origin->first_entry};
    request.threads = 1;
    const CheckResult result = check_archive(platform::current(), request);
    switch (result.outcome) {
        case CheckOutcome::intact:
        case CheckOutcome::damaged:
        case CheckOutcome::unreadable: break;
        // Nothing asked it to stop.
        case CheckOutcome::aborted: std::abort();
    }
    // A damaged archive always says what is wrong with it.
    if (result.outcome == CheckOutcome::damaged && result.problem.empty()) std::abort();
    return 0;
}
