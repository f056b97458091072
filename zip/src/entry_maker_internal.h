// Inside the making of an entry's data, for its tests.
#pragma once

#include <cstdint>
#include <functional>

#include "deflate/deflate.h"
#include "zip/src/entry_maker.h"

namespace tovik {

// Hands an entry's bytes to its sink, enciphered while encrypting (the
// caller's bytes stay as they are); returns how many were taken.
uint32_t hand_to_sink(EntryMaker& maker, const uint8_t* bytes, uint32_t count);

// Compresses the maker's source into its sink and adds the level's option
// bits: what an entry's data goes through unless a test's hook stands in.
DeflateResult compress_with_compressor(EntryMaker& maker, uint16_t& option_flags);

}  // namespace tovik
