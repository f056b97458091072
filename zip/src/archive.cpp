// The writer's interface: handle checks, result recording and result texts.
#include "zip/archive.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "zip/src/archive_close.h"
#include "zip/src/archive_writer.h"
#include "zip/src/entry_add.h"
#include "zip/src/output_stream.h"
#include "zip/src/parallel_add.h"

namespace tovik {

ResultCode last_result = RESULT_OK;

namespace {

struct ResultText {
    ResultCode code;
    std::string_view text;
};

constexpr ResultText kResultTexts[] = {
    {RESULT_OK, "Success"},
    {RESULT_DUPLICATE_FAILED, "Culdn't duplicate handle"},
    {RESULT_OPEN_FAILED, "Couldn't create/open file"},
    {RESULT_NO_MEMORY, "Failed to allocate memory"},
    {RESULT_WRITE_FAILED, "Error writing to file"},
    {RESULT_ENTRY_NOT_FOUND, "File not found in the zipfile"},
    {RESULT_MORE_DATA, "Still more data to unzip"},
    {RESULT_CORRUPT, "Zipfile is corrupt or not a zipfile"},
    {RESULT_READ_FAILED, "Error reading file"},
    {RESULT_BAD_ARGUMENTS, "Caller: faulty arguments"},
    {RESULT_NOT_MEMORY_ARCHIVE, "Caller: can only get memory of a memory zipfile"},
    {RESULT_MEMORY_TOO_SMALL, "Caller: not enough space allocated for memory zipfile"},
    {RESULT_PREVIOUS_ERROR, "Caller: there was a previous error"},
    {RESULT_ALREADY_ENDED, "Caller: additions to the zip have already been ended"},
    {RESULT_SIZE_MISMATCH, "Zip-bug: the anticipated size turned out wrong"},
    {RESULT_PARTLY_UNZIPPED, "Caller: the file had already been partially unzipped"},
    {RESULT_WRONG_KIND, "Caller: mixing creation and opening of zip"},
    {RESULT_NOT_INITIALISED, "Zip-bug: internal initialisation not completed"},
    {RESULT_NOT_SEEKABLE, "Zip-bug: trying to seek the unseekable"},
    {RESULT_MIND_CHANGED, "Zip-bug: tried to change mind, but not allowed"},
    {RESULT_DEFLATE_FAILED, "Zip-bug: an internal error during flation"},
};

constexpr std::string_view kUnknownResult = "unknown zip result code";
constexpr std::size_t kMaxTextCopied = 1022;

ResultCode record(ResultCode code) {
    last_result = code;
    return code;
}

}  // namespace

ArchiveHandle* archive_create(const char* archive_path, const char* password, Encryption encryption) {
    auto writer = std::make_unique<ArchiveWriter>();
    if (password != nullptr && password[0] != '\0') writer->password = std::string(password);
    writer->encryption = encryption;
    if (record(archive_path == nullptr ? RESULT_BAD_ARGUMENTS : create_output(*writer, archive_path)) != RESULT_OK) {
        return nullptr;
    }
    return new ArchiveHandle{kArchiveBeingCreated, writer.release()};
}

ResultCode archive_add_file(ArchiveHandle* handle, const char* entry_name, const char* source_path) {
    if (handle == nullptr) return record(RESULT_BAD_ARGUMENTS);
    if (handle->kind != kArchiveBeingCreated) return record(RESULT_WRONG_KIND);
    return record(add_entry(*handle->writer, entry_name, source_path));
}

void archive_add_files(ArchiveHandle* handle, const std::vector<std::string>& paths, unsigned threads,
                       const std::function<bool(std::size_t index, ResultCode result)>& added) {
    // Without a worker, this thread adds every file itself.
    if (threads > 1 && paths.size() > 1 && handle != nullptr && handle->kind == kArchiveBeingCreated &&
        add_files_in_parallel(*handle->writer, paths, threads, kAheadBudget, added)) {
        return;
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!added(i, archive_add_file(handle, paths[i].c_str(), paths[i].c_str()))) return;
    }
}

void archive_watch_abort(ArchiveHandle* handle, const std::atomic<bool>* flag) {
    if (handle != nullptr && handle->kind == kArchiveBeingCreated) handle->writer->abort_flag = flag;
}

void archive_count_bytes_read(ArchiveHandle* handle, std::atomic<uint64_t>* counter) {
    if (handle != nullptr && handle->kind == kArchiveBeingCreated) handle->writer->bytes_read = counter;
}

EntryNames archive_entry_names(ArchiveHandle* handle) {
    if (handle == nullptr || handle->kind != kArchiveBeingCreated) return {};
    const auto& entries = handle->writer->entries;
    // The first entry's folder is most entries' prefix.
    std::string_view first = entries.empty() ? std::string_view{}
                                             : std::string_view(entries.front().name, entries.front().name_length);
    const auto slash = first.find_last_of('/');
    EntryNames names(std::string(slash == std::string_view::npos ? std::string_view{} : first.substr(0, slash + 1)));
    std::size_t chars = 0;
    for (const CentralEntry& entry : entries) chars += entry.name_length;
    names.reserve(entries.size(), chars, true);
    for (const CentralEntry& entry : entries) {
        names.push_back(std::string_view(entry.name, entry.name_length), entry.external_attributes);
    }
    return names;
}

std::string archive_open_error(ArchiveHandle* handle) {
    if (handle == nullptr || handle->kind != kArchiveBeingCreated) return {};
    return handle->writer->open_error;
}

const char* archive_compressor_check(ArchiveHandle* handle) {
    if (handle == nullptr || handle->kind != kArchiveBeingCreated) return nullptr;
    return handle->writer->compressor_check;
}

bool archive_set_comment(ArchiveHandle* handle, std::string comment) {
    if (handle == nullptr || handle->kind != kArchiveBeingCreated) return false;
    if (comment.size() > kMaxCommentLength || comment.find(kEndRecordSignatureBytes) != std::string::npos) return false;
    handle->writer->comment = std::move(comment);
    return true;
}

ResultCode archive_close(ArchiveHandle* handle) {
    if (handle == nullptr) return record(RESULT_BAD_ARGUMENTS);
    if (handle->kind != kArchiveBeingCreated) return record(RESULT_WRONG_KIND);
    record(close_writer(*handle->writer));
    delete handle->writer;
    delete handle;
    return last_result;
}

std::size_t archive_result_text(ResultCode code, char* buffer) {
    if (code == RESULT_RECENT) code = last_result;
    std::string_view text = kUnknownResult;
    for (const auto& entry : kResultTexts) {
        if (entry.code == code) text = entry.text;
    }
    if (buffer != nullptr) {
        const std::size_t copied = std::min(text.size(), kMaxTextCopied);
        std::memcpy(buffer, text.data(), copied);
        buffer[copied] = '\0';
    }
    return text.size();
}

}  // namespace tovik
