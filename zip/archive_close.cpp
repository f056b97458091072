// Closing the archive: what follows the last entry.
#include "zip/archive_close.h"

#include "platform/platform.h"
#include "zip/archive_writer.h"
#include "zip/records.h"

namespace tovik {

namespace {

// One central header per entry, in the order of addition, then the end
// records. The entries' records are let go here: nothing needs them after.
ResultCode write_central_directory(ArchiveWriter& writer) {
    const uint64_t start = writer.write_pos;
    uint64_t count = 0;
    bool failed = false;
    for (const CentralEntry& entry : writer.entries) {
        if (!failed && !write_central_header(writer, entry)) failed = true;
        writer.write_pos += kCentralHeaderFixedSize + entry.name_length + central_extra_size(entry);
        ++count;
    }
    writer.entries = {};
    writer.names = {};
    if (failed) return RESULT_WRITE_FAILED;
    const uint32_t written = write_end_records(writer, count, writer.write_pos - start, start);
    if (written == 0) return RESULT_WRITE_FAILED;
    writer.write_pos += written;
    return RESULT_OK;
}

// After a lost file position the end is written from the last complete
// entry on: the file is cut there and the position set there, or, when
// either fails, the archive cannot be finished.
bool regain_position(ArchiveWriter& writer) {
    if (!writer.position_lost) return true;
    if (writer.output == platform::kNoFile) return false;
    platform::Platform& os = platform::current();
    if (!os.truncate_file(writer.output, writer.write_pos) || !os.seek_file(writer.output, writer.write_pos)) {
        return false;
    }
    writer.position_lost = false;
    return true;
}

}  // namespace

ResultCode close_writer(ArchiveWriter& writer) {
    ResultCode result = RESULT_OK;
    if (!writer.ended) result = regain_position(writer) ? write_central_directory(writer) : RESULT_WRITE_FAILED;
    writer.ended = true;
    if (writer.output != platform::kNoFile && writer.owns_output) {
        platform::Platform& os = platform::current();
        // Cuts off what failed entries left behind the end record.
        if (result == RESULT_OK && !os.truncate_file(writer.output, writer.write_pos)) result = RESULT_WRITE_FAILED;
        if (!os.close_file(writer.output) && result == RESULT_OK) result = RESULT_WRITE_FAILED;
    }
    writer.output = platform::kNoFile;
    writer.owns_output = false;
    return result;
}

}  // namespace tovik
