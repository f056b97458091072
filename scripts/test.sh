#!/usr/bin/env bash
# Runs every test: the release build and the sanitizer build under ctest
# (unit tests and the end-to-end runs of the program; with the release build
# also its Debian package, and the Windows program and its setup under Wine),
# the threaded code under ThreadSanitizer, then the fuzz targets for a bounded
# time.
# Every stage runs, whatever an earlier one did; the failures are listed at
# the end, and the exit status is 1 if there was any.
set -uo pipefail
cd "$(dirname "$0")/.."

# A test that skips checks nothing, and ctest reports it as passed: here
# every Python test's skip fails instead (tests/e2e/fixtures.py).
export TOVIK_REQUIRE_ALL=1

failures=()
stage() {
  local name=$1
  shift
  echo "=== $name"
  if ! "$@"; then
    failures+=("$name")
    echo "=== $name: FAILED"
    return 1
  fi
}

scripts/install-deps.sh build windows package test || { echo "could not install what the tests need" >&2; exit 1; }
stage "Windows cross build" scripts/build-windows.sh
windows_build=""
[ -f build/windows/ui/windows/tovik-backup.exe ] && windows_build="$PWD/build/windows"

jobs=$(nproc)
build() {
  local type=$1 dir=$2 windows=$3
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DTOVIK_TESTS=ON -DTOVIK_WINDOWS_BUILD="$windows" \
    >/dev/null && cmake --build "$dir" -j "$jobs"
}
for type in Release Sanitize; do
  dir="build/$(echo "$type" | tr '[:upper:]' '[:lower:]')"
  windows=""
  [ "$type" = Release ] && windows="$windows_build"
  if ! stage "$type build" build "$type" "$dir" "$windows"; then continue; fi
  # --no-tests=error: a filter that matches nothing is a failure, not a pass.
  stage "$type tests" ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" -LE heavy
  # The heavy tests push gigabytes through the disk: they run once, in the
  # release build, and alone, so that no other test shares the machine with
  # them (see docs/development.md).
  [ "$type" = Release ] && stage "$type heavy tests" ctest --test-dir "$dir" --output-on-failure --no-tests=error -L heavy
done

# ThreadSanitizer over what runs on several threads: the parallel writer, the
# archive check and the run, in the unit tests and in the Linux program end to
# end.
tsan() {
  build Tsan build/tsan "" &&
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir build/tsan --output-on-failure --no-tests=error -j "$jobs" \
      -R "ParallelAdd|RunTest|WriterFailure|ArchiveInterface|ArchiveCheckTest.(Clean|Abort|FailedReads)|program_end_to_end"
}
stage "ThreadSanitizer" tsan

# The fuzz targets, one behaviour each, sharing the minute (TOVIK_FUZZ_SECONDS
# in all): the compressor's round trip, the settings file read and saved back,
# and a whole archive written and read back. Each starts from its seeds in
# tests/fuzz/<target>, copied into its working corpus in build/fuzz/corpus,
# which keeps what earlier runs found. Undefined behaviour ends a run as a
# crash would (-fno-sanitize-recover, halt_on_error): printed and passed
# over, it would fail nothing.
fuzz_targets=(deflate_fuzz settings_fuzz archive_fuzz)
declare -A fuzz_max_len=([deflate_fuzz]=300000 [settings_fuzz]=4096 [archive_fuzz]=65536)
# A failed run's log from its first error report on (a sanitizer's, UBSan's
# or libFuzzer's own), or whole when no line reads as one: the last lines
# alone are the fuzzer's statistics, not what went wrong.
show_fuzz_failure() {
  local log=$1 first
  first=$(grep -n -m 1 -E '==[0-9]+== ?ERROR|runtime error:|ERROR: libFuzzer|deadly signal|WARNING: .*Sanitizer' "$log" | cut -d: -f1)
  if [ -n "$first" ]; then
    echo "--- $log from line $first:"
    tail -n +"$first" "$log"
  else
    echo "--- $log:"
    cat "$log"
  fi
}
fuzz() {
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" -DTOVIK_TESTS=OFF -DTOVIK_FUZZ=ON >/dev/null &&
    cmake --build build/fuzz -j "$jobs" --target "${fuzz_targets[@]}" || return 1
  local seconds=$(( ${TOVIK_FUZZ_SECONDS:-60} / ${#fuzz_targets[@]} )) status=0 target corpus
  [ "$seconds" -ge 1 ] || seconds=1
  for target in "${fuzz_targets[@]}"; do
    corpus=build/fuzz/corpus/$target
    mkdir -p "$corpus" && cp tests/fuzz/"$target"/* "$corpus"/ || return 1
    echo "--- $target, $seconds s"
    if ! UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1" \
      build/fuzz/tests/fuzz/"$target" -max_total_time="$seconds" -max_len="${fuzz_max_len[$target]}" \
      -print_final_stats=1 -artifact_prefix=build/fuzz/"$target"- "$corpus" > build/fuzz/"$target".log 2>&1; then
      status=1
      show_fuzz_failure build/fuzz/"$target".log
    else
      tail -n 5 build/fuzz/"$target".log
    fi
  done
  return $status
}
stage "fuzz targets" fuzz

if [ ${#failures[@]} -gt 0 ]; then
  echo "FAILED stages: ${failures[*]}"
  exit 1
fi
echo "All stages passed."
