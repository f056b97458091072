// An earlier archive of a backup, read so that a new run of the same backup
// can take its entries' deflated data over for files that still hold what
// they held (see zip/earlier_archive.h for what the writer asks of it).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/files.h"
#include "zip/earlier_archive.h"
#include "zip/protection.h"

namespace tovik {

// The archive at `path`, ready to hand out its entries; nothing when it
// cannot be read as a whole (its end records and every central header), when
// its entries are not protected as `protection` protects a run's (another
// password, another encryption, or encrypted where the run is not), or when
// it holds no entry. Nothing is said of why: an earlier archive that cannot
// serve only means that every file is compressed, as it would be without one.
// The file stays open as long as the result lives.
std::unique_ptr<EarlierArchive> open_earlier_archive(platform::Files& os, const std::string& path,
                                                     const std::optional<Protection>& protection);

}  // namespace tovik
