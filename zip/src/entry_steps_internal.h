// Inside the steps of entry addition, for their tests.
#pragma once

#include <cstdint>

#include "zip/src/records.h"

namespace tovik {

// Whether an entry's sizes go into zip64 fields, decided before its data.
bool needs_zip64_sizes(uint16_t method, bool encrypted, uint64_t size_at_opening, uint64_t reserve = kZip64ReserveSize);

}  // namespace tovik
