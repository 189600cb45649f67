#!/usr/bin/env bash
# scripts/bench_next_runs.sh [build-dir] [rounds]: the next three runs of every line of a 10,000-line
# task file, and the missed-run scan after seven days asleep with 1,000 lines (bench/next_runs_bench.cpp,
# Europe/Berlin). Builds next_runs_bench (Release) in the build dir (default build-bench) and runs it
# `rounds` times (default 5); prints the median wall time of each against its goal: next runs
# <= 50 ms in all, missed-run scan <= 100 ms. Exits 1 when a goal is missed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-bench}
rounds=${2:-5}
[[ $build = /* ]] || build=$root/$build
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON -DBUILD_TESTING=OFF \
  -- next_runs_bench >/dev/null

# CSV: name,iterations,real_time,cpu_time,time_unit,...; one line per benchmark and round.
"$build/bench/next_runs_bench" --benchmark_repetitions="$rounds" --benchmark_format=csv \
  --benchmark_min_time=0.2 2>/dev/null |
  awk -F, '
    function median(list, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && list[j - 1] > list[j]; j--) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
      return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
    }
    /^"BM_/ && $1 !~ /_(mean|median|stddev|cv)"$/ {
      gsub(/"/, "", $1)
      if ($1 ~ /^BM_NextRuns3\//) next3[++n3] = $3
      if ($1 ~ /^BM_MissedScan7Days\//) missed[++nm] = $3
    }
    END {
      if (n3 == 0 || nm == 0) { print "no results"; exit 1 }
      a = median(next3, n3); b = median(missed, nm)
      okA = a <= 50; okB = b <= 100
      printf "next 3 runs of 10,000 lines:            %8.2f ms (goal <= 50 ms):  %s\n", a, okA ? "met" : "MISSED"
      printf "missed-run scan, 7 days, 1,000 lines:   %8.2f ms (goal <= 100 ms): %s\n", b, okB ? "met" : "MISSED"
      printf "(medians of %d rounds, wall time)\n", n3
      exit okA && okB ? 0 : 1
    }'
