// Compresses every file of the benchmark corpus, and the whole corpus as one
// stream, with our compressor and with zlib's raw deflate at level 8 side by
// side, and prints speeds, the speed ratio and both compressed sizes.
//   deflate_bench CORPUS.tar
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deflate_harness.h"

namespace {

struct TarFile {
    std::string name;
    std::vector<uint8_t> data;
};

std::vector<TarFile> read_tar(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string tar = s.str();
    std::vector<TarFile> files;
    for (std::size_t p = 0; p + 512 <= tar.size();) {
        const char* h = tar.data() + p;
        if (h[0] == '\0') break;
        const std::size_t size = std::strtoull(std::string(h + 124, 12).c_str(), nullptr, 8);
        const char type = h[156];
        if (type == '0' || type == '\0') {
            files.push_back({std::string(h, strnlen(h, 100)),
                             std::vector<uint8_t>(tar.begin() + static_cast<long>(p + 512),
                                                  tar.begin() + static_cast<long>(p + 512 + size))});
        }
        p += 512 + (size + 511) / 512 * 512;
    }
    return files;
}

std::size_t zlib_size(const std::vector<uint8_t>& input, std::vector<uint8_t>& out) {
    z_stream z{};
    deflateInit2(&z, 8, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    out.resize(deflateBound(&z, input.size()));
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const std::size_t n = z.total_out;
    deflateEnd(&z);
    return n;
}

// Runs `work` and adds its time in seconds to `seconds`; returns its result.
template <typename Work>
auto timed(double& seconds, Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    auto result = work();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: deflate_bench CORPUS.tar\n");
        return 2;
    }
    const std::string path = argv[1];
    const auto files = read_tar(path);
    if (files.empty()) {
        std::fprintf(stderr, "no files in %s\n", path.c_str());
        return 1;
    }
    // Each side's time is the best of a few rounds, taken in turns, so that
    // a noisy machine shows less in the ratio.
    constexpr int kRounds = 3;
    // Our side reuses its compressor and output vector across inputs, as the zlib
    // side reuses its output vector.
    tovik::Compressor compressor;
    std::vector<uint8_t> stream;
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> all;
    uint64_t total = 0, ours_bytes = 0, zlib_bytes = 0;
    for (const auto& f : files) {
        total += f.data.size();
        all.insert(all.end(), f.data.begin(), f.data.end());
    }
    double ours_time = 1e30, zlib_time = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        ours_bytes = zlib_bytes = 0;
        double ours_round = 0, zlib_round = 0;
        for (const auto& f : files) {
            ours_bytes += timed(ours_round, [&] { return tovik::test::compress_into(f.data, compressor, stream); });
            zlib_bytes += timed(zlib_round, [&] { return zlib_size(f.data, scratch); });
        }
        ours_time = std::min(ours_time, ours_round);
        zlib_time = std::min(zlib_time, zlib_round);
    }
    const double mb = static_cast<double>(total) / 1e6;
    std::printf("per file (%zu files, %.1f MB, best of %d rounds):\n", files.size(), mb, kRounds);
    std::printf("  ours %.1f MB/s  zlib-8 %.1f MB/s  speed ratio %.3f  sizes ours %llu zlib %llu (%.3f)\n",
                mb / ours_time, mb / zlib_time, zlib_time / ours_time, static_cast<unsigned long long>(ours_bytes),
                static_cast<unsigned long long>(zlib_bytes), static_cast<double>(ours_bytes) / zlib_bytes);

    double o = 1e30, zt = 1e30;
    std::size_t ours_total = 0, z = 0;
    for (int round = 0; round < kRounds; ++round) {
        double ours_round = 0, zlib_round = 0;
        ours_total = timed(ours_round, [&] { return tovik::test::compress_into(all, compressor, stream); });
        z = timed(zlib_round, [&] { return zlib_size(all, scratch); });
        o = std::min(o, ours_round);
        zt = std::min(zt, zlib_round);
    }
    std::printf("whole corpus as one stream (best of %d rounds):\n", kRounds);
    std::printf("  ours %.1f MB/s  zlib-8 %.1f MB/s  speed ratio %.3f  sizes ours %zu zlib %zu (%.3f)\n", mb / o,
                mb / zt, zt / o, ours_total, z, static_cast<double>(ours_total) / z);
    std::printf("compressor state: %zu bytes\n", sizeof(tovik::CompressorState));
    return 0;
}
