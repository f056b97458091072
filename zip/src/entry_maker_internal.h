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
// bits. Tests replace it, to see what a failed consistency check comes to.
using CompressEntry = std::function<DeflateResult(EntryMaker& maker, uint16_t& option_flags)>;
extern CompressEntry compress_entry;

}  // namespace tovik
