// Makes the compressor's consistency check fail, as a fault of the
// compressor would, for the entries that `fails` picks: a hook that an
// archive takes at its creation in place of the compressor.
#pragma once

#include <functional>
#include <utility>

#include "zip/archive.h"
#include "zip/src/entry_maker_internal.h"

namespace tovik::test {

inline CompressEntry failing_compressor_check(const char* text, std::function<bool(const EntryMaker&)> fails) {
    return [text, fails = std::move(fails)](EntryMaker& maker, uint16_t& option_flags) {
        DeflateResult result = compress_with_compressor(maker, option_flags);
        if (fails(maker)) result.error = text;
        return result;
    };
}

}  // namespace tovik::test
