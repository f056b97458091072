#!/usr/bin/env bash
# Runs every test: the release build and the sanitizer build under ctest
# (unit tests and the end-to-end runs of the program; with the release build
# also the Windows program under Wine), then the compressor's fuzz target for
# a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build windows test
scripts/build-windows.sh

jobs=$(nproc)
for type in Release Sanitize; do
  dir="build/$(echo "$type" | tr '[:upper:]' '[:lower:]')"
  windows=""
  [ "$type" = Release ] && windows="$PWD/build/windows"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DTOVIK_TESTS=ON -DTOVIK_WINDOWS_BUILD="$windows" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # The backups past 4 GiB run once, in the release build (see README).
  exclude=()
  [ "$type" = Release ] || exclude=(-LE heavy)
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "${exclude[@]}")
done

# The fuzz target: arbitrary bytes must compress cleanly and inflate back.
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" -DTOVIK_TESTS=OFF -DTOVIK_FUZZ=ON >/dev/null
cmake --build build/fuzz --target deflate_fuzz
mkdir -p build/fuzz/corpus
build/fuzz/tests/fuzz/deflate_fuzz -max_total_time="${TOVIK_FUZZ_SECONDS:-60}" -max_len=300000 \
  -print_final_stats=1 build/fuzz/corpus 2>&1 | tail -n 5
echo "fuzz: no failure"
