#!/usr/bin/env bash
# scripts/fuzz.sh [seconds | build]: builds the libFuzzer targets with clang (warnings are
# errors) and runs each one for the given time (default 60 s), as many at once as there are
# cores. Fails when any target finds a crash. `build` only builds them.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
# Only the fuzz targets (the fuzz preset builds the target fuzzers): the program itself is not
# needed here.
scripts/build.sh fuzz
[[ $seconds == build ]] && exit 0
shopt -s nullglob
targets=()
for target in build-fuzz/fuzz/fuzz_*; do
  [[ -x $target && -f $target ]] && targets+=("$target")
done
if ((${#targets[@]} == 0)); then
  echo "no fuzz targets"
  exit 0
fi

# run_target <target>: one target for the given time; its log in build-fuzz/<name>.log.
run_target() {
  local name corpus seeds=()
  name=$(basename "$1")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  [[ -d fuzz/seeds/$name ]] && seeds=("fuzz/seeds/$name")
  "$1" -max_total_time="$seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" 2>"build-fuzz/$name.log"
}

# The targets run in rounds of one per core; each is judged when its round ends.
cores=$(nproc)
failed=0
for ((first = 0; first < ${#targets[@]}; first += cores)); do
  round=("${targets[@]:first:cores}")
  pids=()
  for target in "${round[@]}"; do
    echo "-- $(basename "$target") for ${seconds}s"
    run_target "$target" &
    pids+=($!)
  done
  for i in "${!round[@]}"; do
    name=$(basename "${round[i]}")
    if wait "${pids[i]}"; then
      grep -E '^(#[0-9]+.*DONE|Done)' "build-fuzz/$name.log" | tail -n 1 || true
    else
      tail -n 40 "build-fuzz/$name.log"
      echo "$name found a fault"
      failed=1
    fi
  done
  ((failed == 0)) || exit 1
done
echo "fuzzing: no faults found"
