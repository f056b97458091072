#include "platform/platform.h"

namespace tovik::platform {

namespace {
Platform* g_current = nullptr;
}

Platform& current() { return g_current != nullptr ? *g_current : native(); }

void set_current(Platform* platform) { g_current = platform; }

std::string join_path(std::string_view folder, std::string_view name) {
    // Exactly the room the path needs: a run holds one for every file it
    // backs up, and growing by appending would leave a third more unused.
    std::string joined;
    joined.reserve(folder.size() + 1 + name.size());
    joined += folder;
    const bool ends_in_separator = !joined.empty() && kSeparators.find(joined.back()) != std::string_view::npos;
    if (!joined.empty() && !ends_in_separator) joined += kSeparator;
    joined += name;
    return joined;
}

}  // namespace tovik::platform
