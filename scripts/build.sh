#!/usr/bin/env bash
# scripts/build.sh <build-dir> [cmake options...] [-- targets...]: configures one tree and
# builds the given targets (all of them when none are given).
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
cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
