#!/usr/bin/env bash
# scripts/build.sh <build-dir> [cmake options...] [-- targets...]: configures one tree and
# builds the given targets (all of them when none are given). Every script builds through here.
#
# The trees, one per purpose (scripts/<script> names the one it uses):
#   build          the tests (test.sh), and `ctest --test-dir build`
#   build-asan     the tests under AddressSanitizer + UndefinedBehaviorSanitizer (test.sh)
#   build-tsan     the thread tests under ThreadSanitizer (test.sh)
#   build-fuzz     the fuzz targets, with clang (fuzz.sh)
#   build-bench    the benchmarks, Release (bench_*.sh)
#   build-run      the program, Release (run.sh, screenshot.sh)
#   build-package  the Debian package (package.sh)
#
# A tree is configured once: the options of its last configure are kept in
# <build-dir>/chengyu-options, and cmake configures again only when other options are given (or
# the tree is new); without options a configured tree is built as it is. A changed
# CMakeLists.txt needs nothing from here: the build itself re-runs cmake then.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
options=()
while (($# > 0)) && [[ $1 != -- ]]; do
  options+=("$1")
  shift
done
(($# > 0)) && shift
stamp=$dir/chengyu-options
wanted=$(printf '%s\n' -G Ninja "${options[@]}")
configured_as_wanted() {
  [[ -f $dir/CMakeCache.txt ]] || return 1
  ((${#options[@]} == 0)) && return 0
  [[ -f $stamp && $(<"$stamp") == "$wanted" ]]
}
if ! configured_as_wanted; then
  rm -f "$stamp"
  cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
  printf '%s\n' "$wanted" >"$stamp"
fi
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
