/*
 * Packs names back to back in one string, less a shared prefix, and rebuilds each from
 * neighbouring end offsets.
 */
#include "zip/entry_names.h"

namespace tovik {

void EntryNames::push_back(std::string_view name) {
    const bool whole = prefix_.empty() || !name.starts_with(prefix_);
    if (!whole) name.remove_prefix(prefix_.size());
    tails_.append(name);
    // With prefix "a/", adding "a/b" then "c" leaves tails "bc" and ends 1 and 2|kWhole.
    ends_.push_back(tails_.size() | (whole ? kWhole : 0));
}

std::string EntryNames::operator[](std::size_t index) const {
    const uint64_t end = ends_[index] & ~kWhole;
    const uint64_t begin = index == 0 ? 0 : ends_[index - 1] & ~kWhole;
    const std::string_view tail = std::string_view(tails_).substr(begin, end - begin);
    return (ends_[index] & kWhole) != 0 ? std::string(tail) : prefix_ + std::string(tail);
}

}  // namespace tovik
