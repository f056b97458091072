// An entry read out through the archive check's own reading of it, with a
// request for each way an entry may be protected, so that whatever protects
// one entry, the check that reads it expects exactly that.
#include "reader/entry_extract.h"

#include "reader/src/archive_check_internal.h"

namespace tovik {

namespace {

enum Kind { kPlain, kTraditional, kAes, kKinds };

Kind kind_of(const ArchiveEntry& entry) {
    return !entry_encrypted(entry) ? kPlain : entry_uses_aes(entry) ? kAes : kTraditional;
}

}  // namespace

uint32_t continue_crc(uint32_t crc, const uint8_t* bytes, std::size_t count) {
    return static_cast<uint32_t>(crc32_z(crc, bytes, count));
}

struct EntryExtractor::Readers {
    platform::Files& os;
    platform::FileHandle file;
    uint64_t file_size;
    uint64_t directory_offset;
    CheckRequest requests[kKinds];
    std::unique_ptr<check::EntryChecker> checkers[kKinds];

    check::EntryChecker& checker(Kind kind) {
        if (!checkers[kind]) {
            checkers[kind] = std::make_unique<check::EntryChecker>(os, file, file_size, requests[kind],
                                                                   directory_offset);
        }
        return *checkers[kind];
    }
};

EntryExtractor::EntryExtractor(platform::Files& os, platform::FileHandle file, const ArchiveIndex& index,
                               std::optional<std::string> password, const std::atomic<bool>* abort)
    : readers_(new Readers{os, file, index.file_size, index.directory_offset, {}, {}}) {
    // An encrypted entry with no password, or an empty one, is read with
    // the empty password: it fails its check as a wrong password would.
    const std::string given = password.value_or("");
    readers_->requests[kTraditional].protection = Protection{given.empty() ? std::string(1, '\0') : given,
                                                             Encryption::zip_crypto};
    readers_->requests[kAes].protection = Protection{given.empty() ? std::string(1, '\0') : given, Encryption::aes256};
    for (CheckRequest& request : readers_->requests) request.abort = abort;
}

EntryExtractor::~EntryExtractor() = default;

ExtractResult EntryExtractor::extract(const ArchiveEntry& entry, const PlainSink& sink) {
    const check::Stop stop = readers_->checker(kind_of(entry)).extract(entry, sink);
    if (!stop) return {};
    const std::string problem = stop->problem;
    const bool wrong = problem == check_problem::kPasswordCheck || problem == check_problem::kAesVerifier;
    return {stop->outcome, problem, wrong};
}

bool EntryExtractor::password_opens(const ArchiveEntry& entry) {
    return !extract(entry, [](const uint8_t*, std::size_t) { return false; }).wrong_password;
}

}  // namespace tovik
