#!/usr/bin/env bash
# Installs what is missing, checks the format, builds, and runs every test: a plain build, then
# the same tests under AddressSanitizer + UndefinedBehaviorSanitizer, then the thread tests under
# ThreadSanitizer, then each fuzz target for a short while. Warnings are errors in every build.
#
# Each tree's tests run while the next tree builds at the lowest priority: the tests spend much of
# their time waiting on the clock (whole minutes, 20 s cycles), and the build takes only the CPU
# they leave, so they run as they would alone and the whole command takes minutes less.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/check_format.sh

jobs=$(nproc)
# phase <text>: a heading with the time since the command began (setup included).
phase() { printf '== %s (at %dm%02ds)\n' "$1" $((SECONDS / 60)) $((SECONDS % 60)); }
root=$(pwd)
logs=$(mktemp -d)
tests_pid=
trap '[[ -n $tests_pid ]] && kill "$tests_pid" 2>/dev/null; rm -rf "$logs"' EXIT
# Line tables only (-g1): stack traces keep their files and lines, and the builds take about a
# third less time than with full debugging information.
release_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
# The plain tree's tests and fixtures compile at -Og (-O0 would refuse the precompiled header):
# about 40% less build time, while the libraries under test keep -O2, which is what ships.
plain_test_flags=(-DTEST_COMPILE_OPTIONS=-Og)
debug_flags=(-DCMAKE_CXX_FLAGS_DEBUG="-g1")

# start_tests <name> <command...>: runs a test command in the background, its output kept.
start_tests() {
  local name=$1
  shift
  phase "$name: started"
  "$@" >"$logs/$name" 2>&1 &
  tests_pid=$!
  tests_name=$name
}
# finish_tests: waits for the tests started last and shows their output; fails with them.
finish_tests() {
  local status=0
  wait "$tests_pid" || status=$?
  tests_pid=
  phase "$tests_name"
  cat "$logs/$tests_name"
  return "$status"
}

phase "plain build"
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${release_flags[@]}" "${plain_test_flags[@]}" \
  -DWARNINGS_AS_ERRORS=ON
start_tests "plain tests" ctest --test-dir build --output-on-failure -j "$jobs"

phase "AddressSanitizer + UndefinedBehaviorSanitizer build"
nice -n 19 scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug "${debug_flags[@]}" -DWITH_ASAN=ON -DWARNINGS_AS_ERRORS=ON
finish_tests
start_tests "AddressSanitizer + UndefinedBehaviorSanitizer tests" \
  env ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

phase "ThreadSanitizer build (thread tests)"
# Only the programs labelled "thread" run here, so only they are built (the target thread_tests).
nice -n 19 scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug "${debug_flags[@]}" -DWITH_TSAN=ON -DWARNINGS_AS_ERRORS=ON -- thread_tests
finish_tests
start_tests "ThreadSanitizer tests" \
  env TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L thread

phase "fuzz targets build"
nice -n 19 scripts/fuzz.sh build
finish_tests

phase "fuzzing"
scripts/fuzz.sh 10
phase "done"
