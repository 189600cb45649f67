#!/usr/bin/env bash
# scripts/bench_recording.sh [build-dir] [rounds]: what recording runs costs the worker's cycle
# (bench/recording_bench.cpp). Builds recording_bench (Release) in the build dir (default
# build-bench) and runs it `rounds` times (default 9); each round runs every case once, so a
# busy machine weighs on both sides alike. CPU times, medians over the rounds. Goals: a cycle over
# 10,000 tasks none due with a recorder attached at most 1.05x the cycle without; recording one
# run adds at most 100 us to its cycle (an in-memory recorder stands in for the run store).
# Exits 1 when a goal is missed.
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
root=$bench_root
build=$(bench_tree "${1:-}")
rounds=${2:-9}
bench_build "$build" recording_bench

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for ((round = 1; round <= rounds; round++)); do
  # CSV: name,iterations,real_time,cpu_time,time_unit,...; one line per benchmark (microseconds).
  "$build/bench/recording_bench" --benchmark_format=csv --benchmark_min_time=0.3 2>/dev/null |
    awk -F, -v r="$round" '/^"BM_/ { gsub(/"/, "", $1); print r, $1, $4 }' >>"$results"
done

awk "$awk_median"'
  { time[$1, $2] = $3; round[$1] = 1 }
  END {
    n = 0
    for (r in round) {
      idle0 = time[r, "BM_CycleNoneDue/recorder:0"]; idle1 = time[r, "BM_CycleNoneDue/recorder:1"]
      run0 = time[r, "BM_CycleOneRun/recorder:0"]; run1 = time[r, "BM_CycleOneRun/recorder:1"]
      if (idle0 == "" || idle1 == "" || run0 == "" || run1 == "") continue
      n++; ratio[n] = idle1 / idle0; added[n] = run1 - run0
      i0[n] = idle0; i1[n] = idle1; r0[n] = run0; r1[n] = run1
    }
    if (n == 0) { print "no results"; exit 1 }
    idleRatio = median(ratio, n); runAdded = median(added, n)
    printf "cycle over 10,000 tasks none due: %.0f us without a recorder, %.0f us with; ratio %.3fx (median of %d rounds)\n",
      median(i0, n), median(i1, n), idleRatio, n
    printf "cycle running one task: %.1f us without a recorder, %.1f us with; recording adds %.1f us (median)\n",
      median(r0, n), median(r1, n), runAdded
    ok1 = idleRatio <= 1.05; ok2 = runAdded <= 100
    printf "goal (none due: with a recorder <= 1.05x without): %s\n", ok1 ? "met" : "MISSED"
    printf "goal (recording one run adds <= 100 us to its cycle): %s\n", ok2 ? "met" : "MISSED"
    exit ok1 && ok2 ? 0 : 1
  }' "$results"
