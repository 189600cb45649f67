#!/usr/bin/env bash
# Installs what is missing, checks the format, builds, and runs every test: a plain build, then
# the same tests under AddressSanitizer + UndefinedBehaviorSanitizer, then the thread tests under
# ThreadSanitizer, then each fuzz target for a short while. Warnings are errors in every build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/check_format.sh

jobs=$(nproc)
root=$(pwd)

echo "== plain build"
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DWITH_ASAN=ON -DWARNINGS_AS_ERRORS=ON
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== ThreadSanitizer (thread tests)"
# Only the programs labelled "thread" run here, so only they are built (the target thread_tests).
scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DWITH_TSAN=ON -DWARNINGS_AS_ERRORS=ON -- thread_tests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L thread

echo "== fuzzing"
scripts/fuzz.sh 10
