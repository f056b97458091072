// LZ77 match engine: hash chains over a 64 KiB sliding window and a lazy
// parse that holds each match for one position to look for a longer one.
#include <bit>
#include <cstring>
#include <iterator>

#include "deflate/deflate_internal.h"

namespace tovik {

static_assert(kWindowSize <= 65536, "chain entries hold window positions in 16 bits");
static_assert(std::endian::native == std::endian::little, "the match comparison reads words as little-endian");

namespace {

// The texts of this file's consistency checks, as fault reports show them.
constexpr char kLevelNotAccepted[] = "the compressor was asked for a level it does not have (check level)";
constexpr char kLookaheadTooShort[] =
    "a match search began with less input ahead than the longest match needs (check lookahead)";
constexpr char kCandidateAhead[] =
    "a match candidate lay at or after the position it was to match (check candidate-ahead)";
constexpr char kScanPastWindow[] = "a match comparison ran past the end of the window (check scan-past-window)";
constexpr char kNoRoomToRead[] = "the window had less than two bytes of room to read input into (check read-room)";

// How hard a level searches. A match at least reduce_length long has its
// successor searched with a quarter of the budget; one at least lazy_limit
// long is taken without looking one position further; the search stops at a
// match stop_length long; chain_budget is the number of chain steps.
struct LevelParams {
    uint16_t reduce_length;
    uint16_t lazy_limit;
    uint16_t stop_length;
    uint16_t chain_budget;
};

// One row per accepted level, from kMinDeflateLevel up.
constexpr LevelParams level_table[] = {
    {4, 4, 8, 4},    {4, 5, 16, 8},     {4, 6, 32, 32},    {4, 4, 16, 16},
    {8, 16, 32, 32}, {8, 16, 128, 128}, {8, 32, 128, 256}, {32, 128, 258, 1024},
};
static_assert(std::size(level_table) == kMaxDeflateLevel - kMinDeflateLevel + 1, "one row per accepted level");

inline uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Length of the common prefix of scan and match from offset 3 up to 258.
// Offset 2 needs no test: equal hashes and equal first two bytes imply it.
inline uint32_t common_length(const uint8_t* scan, const uint8_t* match) {
    uint32_t offset = 3;
    do {
        const uint64_t diff = load64(scan + offset) ^ load64(match + offset);
        if (diff != 0) {
            offset += static_cast<uint32_t>(std::countr_zero(diff)) >> 3;
            return offset < kMaxMatch ? offset : kMaxMatch;
        }
        offset += 8;
    } while (offset < kMaxMatch);
    return kMaxMatch;
}

// The rolling hash of three bytes moved on by one: each byte's bits are
// shifted out of the mask after three steps.
constexpr uint32_t rolled(uint32_t hash, uint8_t byte) { return ((hash << kHashShift) ^ byte) & kHashMask; }

// A window position after the window moved down by half: those that fell
// out of it become 0, the end of every chain.
inline uint16_t slid(uint16_t position) {
    return static_cast<uint16_t>(position >= kHalfWindow ? position - kHalfWindow : 0);
}

}  // namespace

// Only this file calls the next three, yet they keep external linkage (and
// no declaration elsewhere) on purpose: as file-local functions the compiler
// allocates registers across their calls and lays out the engine's loop
// anew, which measured about 4 % slower on the benchmark corpus.
uint32_t hash_insert(CompressorState& s) {
    s.rolling_hash = rolled(s.rolling_hash, s.lz_window[s.cursor + 2]);
    const uint32_t candidate = s.chain_heads[s.rolling_hash];
    // The head was inserted before, so its own link is already final.
    const ChainLink from_head = s.chain_links[candidate];
    ChainLink link;
    link.ahead[0] = static_cast<uint16_t>(candidate);
    for (uint32_t k = 1; k < kChainReach; ++k) link.ahead[k] = from_head.ahead[k - 1];
    s.chain_links[s.cursor] = link;
    s.chain_heads[s.rolling_hash] = static_cast<uint16_t>(s.cursor);
    // The next position's head link is the load that this step waited on
    // most: a table of half a megabyte read at random. Asked for now, it
    // arrives while this position is searched; the head that the position
    // after it will read is asked for too, so that the link's address is at
    // hand one step later. (The masks keep the reads in the window at its
    // very end, where those bytes mean nothing yet.)
    const uint8_t next_byte = s.lz_window[(s.cursor + 3) & (kWindowSize - 1)];
    const uint32_t next_hash = rolled(s.rolling_hash, next_byte);
    __builtin_prefetch(&s.chain_links[s.chain_heads[next_hash]]);
    const uint8_t after_byte = s.lz_window[(s.cursor + 4) & (kWindowSize - 1)];
    __builtin_prefetch(&s.chain_heads[rolled(next_hash, after_byte)]);
    return candidate;
}

uint32_t find_match(CompressorState& s, uint32_t candidate) {
    uint32_t best = s.pending_length;
    uint32_t budget = s.chain_budget;
    if (s.pending_length >= s.reduce_length) budget >>= 2;
    const uint32_t limit = s.cursor > kMaxDistance ? s.cursor - kMaxDistance : 0;
    if (s.cursor > kWindowSize - kMinLookahead) s.error_text = kLookaheadTooShort;

    const uint8_t* const window = s.lz_window;
    const uint8_t* const scan = window + s.cursor;
    // The two bytes that end the best match so far rule out most candidates
    // before any other byte is looked at; both pairs are compared as words.
    const uint16_t scan_start = load16(scan);
    uint16_t scan_end = load16(scan + best - 1);
    // Links always lead to earlier positions, so only the chain's head can
    // point at or past the cursor.
    if (candidate >= s.cursor) s.error_text = kCandidateAhead;
    // True when the walk may stop: the candidate reaches the stop length.
    auto consider = [&](uint32_t at) {
        const uint8_t* const match = window + at;
        if (load16(match + best - 1) != scan_end || load16(match) != scan_start) return false;
        const uint32_t len = common_length(scan, match);
        if (s.cursor + len > kWindowSize) s.error_text = kScanPastWindow;
        if (len <= best) return false;
        s.match_pos = at;
        best = len;
        if (len >= s.stop_length) return true;
        scan_end = load16(scan + best - 1);
        return false;
    };
    // kChainReach steps per load. The position that the next load needs is
    // read first, before the unpredictable comparisons, so that a
    // mispredicted branch does not hold the walk up. The end test of a step
    // stands twice on purpose: written once, as a lambda, it led the compiler
    // to a layout of this loop that ran about 5 % slower.
    for (;;) {
        const uint16_t* const ahead = s.chain_links[candidate].ahead;
        const uint32_t following = ahead[kChainReach - 1];
        if (consider(candidate)) return best;
        for (uint32_t k = 0; k + 1 < kChainReach; ++k) {
            if (ahead[k] <= limit || --budget == 0) return best;
            if (consider(ahead[k])) return best;
        }
        candidate = following;
        if (candidate <= limit || --budget == 0) return best;
    }
}

void top_up_window(CompressorState& s) {
    do {
        uint32_t free = kWindowSize - s.cursor - s.bytes_ahead;
        if (s.cursor >= kSlidePosition) {
            std::memcpy(s.lz_window, s.lz_window + kHalfWindow, kHalfWindow);
            s.match_pos -= kHalfWindow;
            s.cursor -= kHalfWindow;
            s.block_mark -= static_cast<int32_t>(kHalfWindow);
            for (auto& head : s.chain_heads) head = slid(head);
            // The upper half's links move down with their positions; the
            // upper half is written anew before any walk reads it.
            for (uint32_t p = 0; p < kHalfWindow; ++p) {
                const ChainLink& from = s.chain_links[p + kHalfWindow];
                for (uint32_t k = 0; k < kChainReach; ++k) s.chain_links[p].ahead[k] = slid(from.ahead[k]);
            }
            free += kHalfWindow;
        }
        if (s.input_done) return;
        if (free < 2) s.error_text = kNoRoomToRead;
        const int32_t n = s.read_callback(s.owner, s.lz_window + s.cursor + s.bytes_ahead, free);
        if (n <= 0) {
            s.input_done = 1;
        } else {
            s.bytes_ahead += static_cast<uint32_t>(n);
        }
    } while (s.bytes_ahead < kMinLookahead && !s.input_done);
}

namespace {

uint32_t compress_lazy(CompressorState& s) {
    uint32_t candidate = 0;
    bool literal_pending = false;
    uint32_t length = kMinMatch - 1;
    uint8_t* const window = s.lz_window;

    auto end_block = [&s, window]() {
        emit_block(s, s.block_mark >= 0 ? window + s.block_mark : nullptr,
                   s.cursor - static_cast<uint32_t>(s.block_mark), false);
        s.block_mark = static_cast<int32_t>(s.cursor);
    };

    while (s.bytes_ahead != 0) {
        bool inserted = false;
        if (s.bytes_ahead >= kMinMatch) {
            candidate = hash_insert(s);
            inserted = true;
        }
        const uint32_t pending_start = s.match_pos;
        s.pending_length = length;
        length = kMinMatch - 1;

        if (inserted && candidate != 0 && s.pending_length < s.lazy_limit && s.cursor - candidate <= kMaxDistance) {
            if (s.stop_length > s.bytes_ahead) s.stop_length = s.bytes_ahead;
            length = find_match(s, candidate);
            if (length > s.bytes_ahead) length = s.bytes_ahead;
            if (length == kMinMatch && s.cursor - s.match_pos > kTooFar) length = kMinMatch - 1;
        }

        if (s.pending_length >= kMinMatch && length <= s.pending_length) {
            const uint32_t last = s.cursor + s.bytes_ahead - kMinMatch;
            const bool end = code_trees_tally(s, s.cursor - 1 - pending_start, s.pending_length - kMinMatch);
            s.bytes_ahead -= s.pending_length - 1;
            for (uint32_t left = s.pending_length - 2; left != 0; --left) {
                if (++s.cursor <= last) hash_insert(s);
            }
            ++s.cursor;
            literal_pending = false;
            length = kMinMatch - 1;
            if (end) end_block();
        } else if (literal_pending) {
            if (code_trees_tally(s, 0, window[s.cursor - 1])) end_block();
            ++s.cursor;
            --s.bytes_ahead;
        } else {
            literal_pending = true;
            ++s.cursor;
            --s.bytes_ahead;
        }
        if (s.bytes_ahead < kMinLookahead) top_up_window(s);
    }

    if (literal_pending) code_trees_tally(s, 0, window[s.cursor - 1]);
    return emit_block(s, s.block_mark >= 0 ? window + s.block_mark : nullptr,
                      s.cursor - static_cast<uint32_t>(s.block_mark), true);
}

}  // namespace

void lz_init(CompressorState& s, int level) {
    const bool accepted = level >= kMinDeflateLevel && level <= kMaxDeflateLevel;
    if (!accepted) s.error_text = kLevelNotAccepted;
    std::memset(s.chain_heads, 0, sizeof s.chain_heads);
    // A bad level fails the entry anyway; the highest level's row keeps the run sane.
    const LevelParams& params = level_table[(accepted ? level : kMaxDeflateLevel) - kMinDeflateLevel];
    s.reduce_length = params.reduce_length;
    s.lazy_limit = params.lazy_limit;
    s.stop_length = params.stop_length;
    s.chain_budget = params.chain_budget;
    s.cursor = 0;
    s.block_mark = 0;
    s.match_pos = 0;

    const int32_t n = s.read_callback(s.owner, s.lz_window, kWindowSize);
    if (n <= 0) {
        s.bytes_ahead = 0;
        s.input_done = 1;
        return;
    }
    s.bytes_ahead = static_cast<uint32_t>(n);
    s.input_done = 0;
    if (s.bytes_ahead < kMinLookahead) top_up_window(s);
    s.rolling_hash = rolled(s.lz_window[0], s.lz_window[1]);
}

uint32_t lz_compress(CompressorState& s) { return compress_lazy(s); }

}  // namespace tovik
