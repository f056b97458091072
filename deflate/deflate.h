// Raw deflate compressor (RFC 1951). It knows nothing of files or archives:
// input arrives through a read callback, output leaves through a flush
// callback. One Compressor is made once and reused for input after input; its
// state has every buffer at a fixed size, so nothing is allocated while it
// compresses. The internals are in deflate_internal.h.
#pragma once

#include <cstdint>
#include <memory>

namespace tovik {

struct CompressorState;

// Stores between 1 and `maximum` bytes at `buffer` and returns their number, or
// returns 0 or -1 at the end of the input. A short count is not the end.
using ReadCallback = int32_t (*)(void* owner, uint8_t* buffer, uint32_t maximum);

// Writes *count bytes and sets *count to 0; leaves *count unchanged when the
// bytes could not be written. Does nothing when *count is 0.
using FlushCallback = void (*)(void* owner, const uint8_t* bytes, uint32_t* count);

// The levels that compress accepts, from the fastest to the one that
// searches hardest.
inline constexpr int kMinDeflateLevel = 1;
inline constexpr int kMaxDeflateLevel = 8;

// Every block of a stream but its last holds at least this many symbols, of
// at least one byte of input each: a stream of n bytes has at most
// n / kMinBlockInput + 1 blocks, whatever the level. A stream with more is
// none of ours.
inline constexpr uint32_t kMinBlockInput = 4096;

struct DeflateResult {
    // The stream's size in bytes as the compressor counts it (modulo 2^32).
    uint32_t compressed_size;
    // Null, or the text of the last consistency check that failed; the
    // stream is then not to be trusted. A flush that could not write is one.
    // The text says what went wrong in words a reader of a fault report
    // understands, and ends in the check's short name, which stays the same
    // across versions: "a match comparison ran past the end of the window
    // (check scan-past-window)".
    const char* error;
};

class Compressor {
public:
    Compressor();
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // Compresses everything that `read` supplies into one raw deflate stream
    // at `level` (kMinDeflateLevel to kMaxDeflateLevel; any other level fails
    // the stream's check "level"), handed to `flush` in pieces from
    // `buffer`, which holds `capacity` bytes (at least 2). `owner` goes to
    // both callbacks.
    DeflateResult compress(int level, void* owner, ReadCallback read, FlushCallback flush, uint8_t* buffer,
                           uint32_t capacity);

private:
    std::unique_ptr<CompressorState> state_;
};

}  // namespace tovik
