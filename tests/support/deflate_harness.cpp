#include "tests/support/deflate_harness.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

namespace tovik::test {

namespace {

// Borrows input and output, which must outlive the compress call; position never passes
// input.size().
struct Harness {
    std::span<const uint8_t> input;
    std::size_t position = 0;
    uint32_t chunk = 65536;
    std::vector<uint8_t>* output;
};

int32_t read_memory(void* owner, uint8_t* buffer, uint32_t maximum) {
    auto& h = *static_cast<Harness*>(owner);
    // With 100000 bytes of input, a chunk of 65536 and a larger maximum, the calls return 65536,
    // 34464 and then 0, as the input is used up.
    const std::size_t n = std::min<std::size_t>({maximum, h.chunk, h.input.size() - h.position});
    if (n == 0) return 0;
    std::memcpy(buffer, h.input.data() + h.position, n);
    h.position += n;
    return static_cast<int32_t>(n);
}

void flush_memory(void* owner, const uint8_t* bytes, uint32_t* count) {
    auto& h = *static_cast<Harness*>(owner);
    h.output->insert(h.output->end(), bytes, bytes + *count);
    *count = 0;
}

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> data) : data_(data) {}
    // Takes the lowest bit of each byte first: from 0x05, bits(1) gives 1 and bits(2) then gives
    // 2, the header of a last, dynamic block. A count of 0 reads nothing and gives 0.
    uint32_t bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos_ / 8 >= data_.size()) throw std::runtime_error("stream ends early");
            v |= ((data_[pos_ / 8] >> (pos_ % 8)) & 1u) << i;
            ++pos_;
        }
        return v;
    }
    void align() { pos_ = (pos_ + 7) & ~std::size_t{7}; }
    uint8_t byte() { return static_cast<uint8_t>(bits(8)); }

private:
    std::span<const uint8_t> data_;
    std::size_t pos_ = 0;
};

// Decodes canonical Huffman codes given their lengths.
struct Decoder {
    // Indexed by symbol, 0 for an unused one, 15 at most. Fill it before the first decode, which
    // builds the tables once; later changes have no effect.
    std::vector<uint8_t> lengths;
    std::vector<std::vector<int>> by_length;
    uint32_t first[16] = {};

    void prepare() {
        by_length.assign(16, {});
        for (std::size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] != 0) by_length[lengths[s]].push_back(static_cast<int>(s));
        }
        uint32_t code = 0;
        for (int len = 1; len <= 15; ++len) {
            code = (code + static_cast<uint32_t>(by_length[len - 1].size() * (len > 1 ? 1 : 0))) << 1;
            first[len] = code;
        }
    }
    int decode(BitReader& in) {
        if (by_length.empty()) prepare();
        uint32_t code = 0;
        for (int len = 1; len <= 15; ++len) {
            code = (code << 1) | in.bits(1);
            if (code >= first[len] && code - first[len] < by_length[len].size())
                return by_length[len][code - first[len]];
        }
        throw std::runtime_error("bad code");
    }
};

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Lengths of the code-length code arrive in this order, so hclen can cut off the tail; those not
// sent stay 0.
constexpr uint8_t kClenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace

std::unique_ptr<CompressorState> make_state() {
    auto state = std::make_unique<CompressorState>();
    compressor_construct(*state);
    return state;
}

namespace {

// One entry's compression, as the archive writer runs it: the stream is
// appended to *h.output.
DeflateResult run_compressor(Harness& h, Compressor& compressor, int level = 8) {
    uint8_t buffer[16384];
    return compressor.compress(level, &h, read_memory, flush_memory, buffer, sizeof buffer);
}

}  // namespace

CompressResult compress(std::span<const uint8_t> input, uint32_t chunk, Compressor* reuse, int level) {
    std::unique_ptr<Compressor> own;
    Compressor* compressor = reuse;
    if (compressor == nullptr) {
        own = std::make_unique<Compressor>();
        compressor = own.get();
    }
    CompressResult result;
    // h points to result.stream, so result has to stay in place until the compressor is done.
    Harness h{input, 0, chunk, &result.stream};
    const DeflateResult r = run_compressor(h, *compressor, level);
    result.reported_size = r.compressed_size;
    if (r.error != nullptr) result.error = r.error;
    return result;
}

std::size_t compress_into(std::span<const uint8_t> input, Compressor& compressor, std::vector<uint8_t>& stream) {
    stream.clear();
    Harness h{input, 0, 65536, &stream};
    run_compressor(h, compressor);
    return stream.size();
}

std::vector<uint8_t> inflate_raw(std::span<const uint8_t> stream) {
    z_stream z{};
    // Negative window bits select raw deflate, without zlib header or checksum, with a window of
    // 2^15 bytes.
    if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflateInit2");
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(1 << 16);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int rc = Z_OK;
    do {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&z);
            throw std::runtime_error("inflate failed");
        }
        out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
        // Room left in the buffer and no input means that inflate is waiting for more. A full
        // buffer proves nothing, as output may be pending, so the loop goes round again.
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
            inflateEnd(&z);
            throw std::runtime_error("stream not finished");
        }
    } while (rc != Z_STREAM_END);
    // inflate stops after the final block and leaves the rest unread, so leftover bytes have to be
    // looked for.
    const bool trailing = z.avail_in != 0;
    inflateEnd(&z);
    if (trailing) throw std::runtime_error("bytes after the final block");
    return out;
}

std::vector<Block> trace_stream(std::span<const uint8_t> stream) {
    BitReader in(stream);
    std::vector<Block> blocks;
    for (;;) {
        Block block;
        block.last = in.bits(1) != 0;
        block.type = static_cast<int>(in.bits(2));
        if (block.type == 0) {
            in.align();
            const uint32_t len = in.bits(16);
            const uint32_t nlen = in.bits(16);
            // The second field is the complement of the first: length 5 goes with 0xFFFA.
            if ((len ^ 0xFFFF) != nlen) throw std::runtime_error("bad stored length");
            for (uint32_t i = 0; i < len; ++i) block.symbols.push_back({0, 0, in.byte()});
        } else {
            Decoder literals;
            Decoder distances;
            if (block.type == 1) {
                // All 288 symbols count, as the number of 8-bit codes decides where the 9-bit ones
                // start: (48 + 152) << 1 = 400.
                literals.lengths.assign(288, 8);
                std::fill(literals.lengths.begin() + 144, literals.lengths.begin() + 256, 9);
                std::fill(literals.lengths.begin() + 256, literals.lengths.begin() + 280, 7);
                distances.lengths.assign(30, 5);
            } else if (block.type == 2) {
                const uint32_t hlit = in.bits(5) + 257;
                const uint32_t hdist = in.bits(5) + 1;
                const uint32_t hclen = in.bits(4) + 4;
                Decoder clen;
                clen.lengths.assign(19, 0);
                for (uint32_t i = 0; i < hclen; ++i) clen.lengths[kClenOrder[i]] = static_cast<uint8_t>(in.bits(3));
                auto read_lengths = [&](uint32_t n) {
                    // Runs are encoded per tree by this compressor, so each
                    // tree is read on its own.
                    std::vector<uint8_t> lengths;
                    while (lengths.size() < n) {
                        const int sym = clen.decode(in);
                        if (sym < 16) {
                            lengths.push_back(static_cast<uint8_t>(sym));
                        } else if (sym == 16) {
                            if (lengths.empty()) throw std::runtime_error("repeat without length");
                            const uint32_t r = 3 + in.bits(2);
                            lengths.insert(lengths.end(), r, lengths.back());
                        } else if (sym == 17) {
                            lengths.insert(lengths.end(), 3 + in.bits(3), 0);
                        } else {
                            lengths.insert(lengths.end(), 11 + in.bits(7), 0);
                        }
                    }
                    // Deflate lets a run cross from the literal lengths into the distance lengths;
                    // here that throws, although inflate_raw would accept it.
                    if (lengths.size() != n) throw std::runtime_error("run crosses the tree's end");
                    return lengths;
                };
                block.literal_lengths = read_lengths(hlit);
                block.distance_lengths = read_lengths(hdist);
                literals.lengths = block.literal_lengths;
                distances.lengths = block.distance_lengths;
            } else {
                throw std::runtime_error("reserved block type");
            }
            for (;;) {
                const int sym = literals.decode(in);
                if (sym == 256) break;
                if (sym < 256) {
                    block.symbols.push_back({0, 0, static_cast<uint8_t>(sym)});
                    continue;
                }
                const int lc = sym - 257;
                // Symbol 266 gives lc 9, base 13 and one extra bit: length 13 or 14. These bits
                // precede the distance code, so the order of the reads matters.
                const uint32_t length = kLengthBase[lc] + in.bits(kLengthExtra[lc]);
                const int dc = distances.decode(in);
                const uint32_t distance = kDistanceBase[dc] + in.bits(kDistanceExtra[dc]);
                block.symbols.push_back({length, distance, 0});
            }
        }
        // Taken before the move, so that block is not read afterwards.
        const bool last = block.last;
        blocks.push_back(std::move(block));
        if (last) break;
    }
    return blocks;
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> random_bytes(std::size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> data(size);
    // The standard fixes mt19937's output, so a seed stands for the same bytes wherever the tests
    // run.
    for (auto& b : data) b = static_cast<uint8_t>(rng() >> 24);
    return data;
}

}  // namespace tovik::test
