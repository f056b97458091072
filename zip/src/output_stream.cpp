// Everything written to the archive file passes through here: the records,
// and each entry's data as its maker hands it over.
#include "zip/src/output_stream.h"

#include "platform/files.h"
#include "zip/src/archive_writer.h"

namespace tovik {

ArchiveResult create_output(ArchiveWriter& writer, const char* file_name) {
    if (writer.output != platform::kNoFile || writer.write_pos != 0 || writer.error != ArchiveResult::ok ||
        writer.ended) {
        return ArchiveResult::not_open;
    }
    const platform::Result<platform::FileHandle> file = writer.files.create_output_file(file_name);
    if (!file) {
        writer.failure = file.failure();
        return ArchiveResult::open_failed;
    }
    writer.output = *file;
    writer.owns_output = true;
    writer.seekable = true;
    return ArchiveResult::ok;
}

uint32_t archive_write(ArchiveWriter& writer, const uint8_t* bytes, uint32_t count) {
    if (writer.output == platform::kNoFile) {
        writer.error = ArchiveResult::not_open;
        return 0;
    }
    if (count == 0) return 0;
    platform::Answer<uint32_t> written = writer.files.write_file(writer.output, bytes, count);
    if (written.failure) writer.failure = std::move(*written.failure);
    return written.value;
}

bool archive_seek(ArchiveWriter& writer, uint64_t offset) {
    if (!writer.seekable) {
        writer.error = ArchiveResult::seek_failed;
        return false;
    }
    if (writer.output == platform::kNoFile) {
        writer.error = ArchiveResult::not_open;
        return false;
    }
    const platform::Done sought = writer.files.seek_file(writer.output, offset);
    if (!sought) writer.failure = sought.failure();
    return static_cast<bool>(sought);
}

uint32_t archive_sink(void* writer, const uint8_t* bytes, uint32_t count) {
    return archive_write(*static_cast<ArchiveWriter*>(writer), bytes, count);
}

}  // namespace tovik
