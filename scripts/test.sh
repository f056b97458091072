#!/usr/bin/env bash
# Runs every test: the release build and the sanitizer build under ctest
# (unit tests and the end-to-end runs of the program; with the release build
# also its Debian package, and the Windows program and its setup under Wine),
# the threaded code under ThreadSanitizer, then the fuzz targets for a bounded
# time.
# Every stage runs, whatever an earlier one did; the failures are listed at
# the end, and the exit status is 1 if there was any. The seconds each stage
# took are listed there too.
#
# First, alone, the layout check (scripts/format.sh), the release build and
# its unit tests, whose outcome is said within minutes. Then three lanes
# share the machine, so that one's waiting (on Wine, on a window, on the
# disk) is another's compiling, and no stage waits for one it does not need:
#   in front:  Windows cross build, the other release tests, then (once no
#              window test runs beside them) release heavy tests
#   behind:    sanitizer build and tests, fuzz build and run
#   behind:    ThreadSanitizer build and tests
# The lanes behind run at a lower priority, so that the one in front (whose
# windows and Wine processes must not wait) goes as if alone and they take
# the rest. The heavy tests share the machine with no window test (see
# docs/development.md); the ThreadSanitizer lane runs none. A background
# lane's output is shown whole when it ends, not mixed into the others'.
set -uo pipefail
cd "$(dirname "$0")/.."

# A test that skips checks nothing, and ctest reports it as passed: here
# every Python test's skip fails instead (tests/e2e/fixtures.py).
export TOVIK_REQUIRE_ALL=1

# ccache, where installed, for every build below, the package's too (CMake
# takes the launcher from the environment when it first configures a folder).
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
fi

jobs=$(nproc)
results=build/stages
mkdir -p "$results"
rm -f "$results"/*.result "$results"/*.log "$results"/*.done
started=$(date +%s)

# Runs one stage and records its name, outcome, seconds and processor
# seconds in its own file, so that a stage run in a background lane is counted
# too. The processor seconds are those of the processes it waited for (its
# compilers, tests and the programs they ran), which lanes side by side do
# not hide as their seconds do: what shortens the whole is less of them.
stage() {
  local name=$1 start status=0 cpu
  shift
  start=$(date +%s)
  echo "=== $name"
  cpu=$(mktemp)
  ( "$@"; status=$?; times > "$cpu"; exit $status ) || status=$?
  printf '%s\t%s\t%s\t%s\t%s\n' "$((start - started))" "$(($(date +%s) - start))" \
    "$(children_cpu_seconds < "$cpu")" "$status" "$name" > "$(mktemp "$results/XXXXXXXX.result")"
  rm -f "$cpu"
  if [ "$status" -ne 0 ]; then
    echo "=== $name: FAILED"
    return 1
  fi
}

# The processor seconds, user and system, of the processes that `times` was
# run after (its second line: 1m2.500s 0m3.250s).
# A stage that died before `times` ran counts 0, so that its line keeps its
# fields.
children_cpu_seconds() {
  sed -n 2p | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] } }
    END { printf "%d", t + 0.5 }'
}

# A lane run in the background at a lower priority (NICENESS) than the lane
# in front (whose windows and Wine processes then wait less), its output kept
# in build/stages/NAME.log: lane NAME NICENESS COMMAND...
lane_pids=()
lane_names=()
lane() {
  local name=$1 niceness=$2
  shift 2
  (renice -n "$niceness" -p "$BASHPID" >/dev/null && "$@") > "$results/$name.log" 2>&1 &
  lane_pids+=($!)
  lane_names+=("$name")
}
# A lane's word that something it did is over, and the wait for it in
# another lane.
mark_done() {
  touch "$results/$1.done"
}
wait_for_done() {
  until [ -e "$results/$1.done" ]; do sleep 1; done
}
# Waits for every background lane and shows what each printed.
end_lanes() {
  local i
  for i in "${!lane_pids[@]}"; do
    wait "${lane_pids[$i]}"
    echo "=== (lane ${lane_names[$i]}, run beside the above)"
    cat "$results/${lane_names[$i]}.log"
  done
  lane_pids=()
  lane_names=()
}

configure() {
  cmake --preset "$@" >/dev/null
}
# ctest, with a filter that matches nothing as a failure, not a pass.
run_ctest() {
  ctest --test-dir "$1" --output-on-failure --no-tests=error "${@:2}"
}

scripts/install-deps.sh build windows package test || { echo "could not install what the tests need" >&2; exit 1; }

# The Windows program, the release tests but the unit tests (run before),
# then the heavy tests: the lane that runs in front.
release_lane() {
  local windows_build=""
  stage "Windows cross build" scripts/build-windows.sh
  [ -f build/windows/ui/windows/tovik-backup.exe ] && windows_build="$PWD/build/windows"
  $release_built || return 1
  # Three tests to a core: the Wine shards and the window tests mostly wait.
  stage "Release tests" eval 'configure release -DTOVIK_WINDOWS_BUILD="$windows_build" &&
    run_ctest build/release -j "$((jobs * 3))" -LE "heavy|unit"'
  # The heavy tests push gigabytes through the disk: they run once, in the
  # release build, with no window test beside them (see docs/development.md).
  wait_for_done sanitizer-windows
  stage "Release heavy tests" run_ctest build/release -L heavy
}

# ASan and UBSan over the unit tests and the program end to end, its window
# among them.
sanitizer() {
  stage "Sanitize build" eval 'configure sanitize && cmake --build build/sanitize -j "$jobs"' &&
    stage "Sanitize tests" run_ctest build/sanitize -j "$jobs" -LE heavy
}

# The fuzz targets, one behaviour each, sharing the minute (TOVIK_FUZZ_SECONDS
# in all): the compressor's round trip, the settings file read and saved back,
# a whole archive written and read back, and hostile bytes given to the
# reader as an archive to check. Each starts from its seeds in
# tests/fuzz/<target>, copied into its working corpus in build/fuzz/corpus,
# which keeps what earlier runs found. Undefined behaviour ends a run as a
# crash would (-fno-sanitize-recover, halt_on_error): printed and passed
# over, it would fail nothing.
fuzz_targets=(deflate_fuzz settings_fuzz archive_fuzz reader_fuzz restore_fuzz)
declare -A fuzz_max_len=([deflate_fuzz]=300000 [settings_fuzz]=4096 [archive_fuzz]=65536 [reader_fuzz]=4096 [restore_fuzz]=4096)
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
fuzz_run() {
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
fuzz() {
  stage "fuzz build" eval 'configure fuzz && cmake --build --preset fuzz -j "$jobs" --target "${fuzz_targets[@]}"' &&
    stage "fuzz targets" fuzz_run
}

# ThreadSanitizer over what runs on several threads: the parallel writer (with
# entries taken over from an earlier archive too), the archive check and the
# run, in the unit tests and in the Linux program end to end, where the tests
# whose threads do only what every whole run's do are left out
# (TOVIK_E2E_SELECT=threads: `threads_as_in_plain_runs` in
# tests/e2e/fixtures.py; a new test runs here unless it is marked so). Only
# what those tests run is built: the program (with its window module, and the
# icons that its installed files include), the unit test programs that hold
# those tests and the libraries the end-to-end tests preload; not the
# benchmarks, nor the compressor's tests, which run on one thread (as do the
# writer's failure cases but the compressor check's).
tsan_unit_tests=(zip_tests reader_tests app_tests)
tsan_build() {
  configure tsan &&
    cmake --build build/tsan -j "$jobs" --target tovik-backup icon refuse_std_threads fixed_clock stuck_read \
      "${tsan_unit_tests[@]}"
}
tsan() {
  stage "ThreadSanitizer build" tsan_build &&
    stage "ThreadSanitizer tests" env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" TOVIK_E2E_SELECT=threads \
      ctest --test-dir build/tsan --output-on-failure --no-tests=error -j "$jobs" \
      -R "ParallelAdd|RunTest|WriterFailureTest.AFailedCheck|ArchiveInterface|ArchiveCheckTest.(Clean|Abort|FailedReads)|EarlierArchiveTest.(Repeat|FileChanged|AFileFoundChanged|AFailedRead)|RunLogFileTest.ALineAppended|RunStatus|RestoreRun|program_end_to_end"
}

sanitizer_lane() {
  # Whatever happens to its tests, the heavy tests then go on.
  trap 'mark_done sanitizer-windows' EXIT
  sanitizer
  mark_done sanitizer-windows
  fuzz
}
# The release build and its unit tests, before anything else and alone:
# whether the program builds and its unit tests pass is known within minutes.
# The layout check comes first of all: it takes seconds.
stage "Format" scripts/format.sh --check
release_built=false
unit_outcome=FAILED
if stage "Release build" eval 'configure release && cmake --build build/release -j "$jobs"'; then
  release_built=true
  stage "Unit tests" run_ctest build/release -j "$jobs" -L unit && unit_outcome=passed
fi
echo "=== The release build and its unit tests: $unit_outcome, in $(($(date +%s) - started)) s; the other stages follow"
# The sanitizer lane a little before the ThreadSanitizer one: the heavy tests
# wait for its tests, while nothing waits for ThreadSanitizer's (whose tests
# must still not be left to run alone at the end).
lane sanitizer 5 sanitizer_lane
lane tsan 10 tsan
release_lane
end_lanes

echo "=== Seconds per stage, from when it started (lanes side by side), and processor seconds; $(($(date +%s) - started)) s in all"
failed=()
cpu_total=0
while IFS=$'\t' read -r at seconds cpu status name; do
  printf 'at %5d s: %5d s %6d cpu s  %s%s\n' "$at" "$seconds" "$cpu" "$name" "$([ "$status" -eq 0 ] || echo "  FAILED")"
  cpu_total=$((cpu_total + cpu))
  [ "$status" -eq 0 ] || failed+=("$name")
done < <(cat "$results"/*.result 2>/dev/null | sort -n)
echo "$cpu_total processor seconds in all stages"

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED stages: ${failed[*]}"
  exit 1
fi
echo "All stages passed."
