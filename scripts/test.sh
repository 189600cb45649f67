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
logs=$(mktemp -d)
tests_pid=
trap '[[ -n $tests_pid ]] && kill "$tests_pid" 2>/dev/null; rm -rf "$logs"' EXIT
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

# The trees and their options are the presets of CMakePresets.json (tests, asan, tsan, fuzz).
phase "plain build"
scripts/build.sh tests
start_tests "plain tests" ctest --preset tests -j "$jobs"

phase "AddressSanitizer + UndefinedBehaviorSanitizer build"
nice -n 19 scripts/build.sh asan
finish_tests
start_tests "AddressSanitizer + UndefinedBehaviorSanitizer tests" ctest --preset asan -j "$jobs"

phase "ThreadSanitizer build (thread tests)"
# Only the programs labelled "thread" run here, so only they are built (the target thread_tests).
nice -n 19 scripts/build.sh tsan
finish_tests
start_tests "ThreadSanitizer tests" ctest --preset tsan -j "$jobs"

phase "fuzz targets build"
nice -n 19 scripts/fuzz.sh build
finish_tests

phase "fuzzing"
scripts/fuzz.sh 10
phase "done"
