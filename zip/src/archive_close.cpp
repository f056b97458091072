// Closing the archive: what follows the last entry.
#include "zip/src/archive_close.h"

#include <vector>

#include "platform/files.h"
#include "zip/src/archive_writer.h"
#include "zip/src/output_stream.h"
#include "zip/src/records.h"

namespace tovik {

namespace {

// The central directory waits in memory up to this size before it is
// written: few calls to the system, and little memory however many entries.
constexpr std::size_t kDirectoryBatch = 256u << 10;

bool write_batch(ArchiveWriter& writer, std::vector<uint8_t>& batch) {
    const auto size = static_cast<uint32_t>(batch.size());
    const bool written = size == 0 || archive_write(writer, batch.data(), size) == size;
    batch.clear();
    return written;
}

// One central header per entry, in the order of addition, then the end
// records. The entries' records are let go here: nothing needs them after.
ArchiveResult write_central_directory(ArchiveWriter& writer) {
    const uint64_t start = writer.write_pos;
    uint64_t count = 0;
    bool failed = false;
    bool looks_like_locator = false;
    std::vector<uint8_t>& batch = writer.record_buffer;
    batch.clear();
    for (const CentralEntry& entry : writer.entries) {
        if (!failed) {
            append_central_header(batch, entry);
            looks_like_locator = ends_like_locator(batch);
        }
        if (batch.size() >= kDirectoryBatch && !write_batch(writer, batch)) failed = true;
        writer.write_pos += kCentralHeaderFixedSize + entry.name_length + central_extra_size(entry);
        ++count;
    }
    if (!failed && !write_batch(writer, batch)) failed = true;
    batch = {};
    writer.entries = {};
    writer.names = {};
    if (failed) return ArchiveResult::write_failed;
    const uint32_t written = write_end_records(writer, count, writer.write_pos - start, start, looks_like_locator);
    if (written == 0) return ArchiveResult::write_failed;
    writer.write_pos += written;
    return ArchiveResult::ok;
}

// After a lost file position the end is written from the last complete
// entry on: the file is cut there and the position set there, or, when
// either fails, the archive cannot be finished.
bool regain_position(ArchiveWriter& writer) {
    if (!writer.position_lost) return true;
    if (writer.output == platform::kNoFile) return false;
    platform::Files& os = writer.files;
    platform::Done regained = os.truncate_file(writer.output, writer.write_pos);
    if (regained) regained = os.seek_file(writer.output, writer.write_pos);
    if (!regained) {
        writer.failure = regained.failure();
        return false;
    }
    writer.position_lost = false;
    return true;
}

}  // namespace

ArchiveResult close_writer(ArchiveWriter& writer) {
    ArchiveResult result = ArchiveResult::ok;
    if (!writer.ended) result = regain_position(writer) ? write_central_directory(writer) : ArchiveResult::write_failed;
    writer.ended = true;
    if (writer.output != platform::kNoFile && writer.owns_output) {
        platform::Files& os = writer.files;
        // Cuts off what failed entries left behind the end record.
        if (result == ArchiveResult::ok) {
            if (const platform::Done cut = os.truncate_file(writer.output, writer.write_pos); !cut) {
                writer.failure = cut.failure();
                result = ArchiveResult::write_failed;
            }
        }
        if (const platform::Done closed = os.close_file(writer.output); !closed && result == ArchiveResult::ok) {
            writer.failure = closed.failure();
            result = ArchiveResult::write_failed;
        }
    }
    writer.output = platform::kNoFile;
    writer.owns_output = false;
    return result;
}

}  // namespace tovik
