// Inside the naming of entries, for its tests.
#pragma once

#include <string>

namespace tovik {

// Whether the name's suffix marks data that is compressed already, which is
// stored as it is.
bool is_precompressed_name(const std::string& name);

}  // namespace tovik
