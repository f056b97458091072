// Windows' own words for an error code, as every message that names a cause
// gives them.
#pragma once

#include <windows.h>

#include <string>

namespace tovik::platform {

// The system's own sentence for an error ("Access is denied"), without its
// line break and full stop, as the messages' other reasons are written.
std::string system_words(DWORD error);

}  // namespace tovik::platform
