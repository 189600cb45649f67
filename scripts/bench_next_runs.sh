#!/usr/bin/env bash
# scripts/bench_next_runs.sh [build-dir] [rounds]: the next three runs of every line of a 10,000-line
# task file, and the missed-run scan after seven days asleep with 1,000 lines (bench/next_runs_bench.cpp,
# Europe/Berlin). Builds next_runs_bench (Release) in the build dir (default build-bench) and runs it
# `rounds` times (default 5); prints the median CPU and wall time of each against its goal: next
# runs <= 50 ms in all, missed-run scan <= 100 ms, judged by CPU time (the machine is shared, and
# wall time counts the other programs' turns too). The same lines with no two schedules alike
# (none worked out once for many lines) are held to the same goal. Exits 1 when a goal is missed.
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
root=$bench_root
build=$(bench_tree "${1:-}")
rounds=${2:-5}
bench_build "$build" next_runs_bench

# CSV: name,iterations,real_time,cpu_time,time_unit,...; one line per benchmark and round.
"$build/bench/next_runs_bench" --benchmark_repetitions="$rounds" --benchmark_format=csv \
  --benchmark_min_time=0.2 2>/dev/null |
  awk -F, "$awk_median"'
    /^"BM_/ && $1 !~ /_(mean|median|stddev|cv)"$/ {
      gsub(/"/, "", $1); split($1, part, "/"); name = part[1]
      n[name]++; wall[name, n[name]] = $3; cpu[name, n[name]] = $4
    }
    function figure(name, label, goal, counts,   i, w, c, m) {
      m = n[name]
      if (m == 0) { printf "%-44s no results\n", label; return 0 }
      for (i = 1; i <= m; i++) { w[i] = wall[name, i]; c[i] = cpu[name, i] }
      cpuMedian = median(c, m)
      printf "%-44s CPU %7.2f ms, wall %7.2f ms (goal <= %d ms CPU): %s\n", label, cpuMedian, median(w, m), goal,
        cpuMedian <= goal ? "met" : (counts ? "MISSED" : "over")
      return cpuMedian <= goal || !counts
    }
    END {
      ok = figure("BM_NextRuns3", "next 3 runs of 10,000 typical lines:", 50, 1)
      ok = figure("BM_NextRuns3Distinct", "  the same, no two schedules alike:", 50, 1) && ok
      ok = figure("BM_MissedScan7Days", "missed-run scan, 7 days asleep, 1,000 lines:", 100, 1) && ok
      printf "(medians of %d rounds)\n", n["BM_NextRuns3"]
      exit ok ? 0 : 1
    }'
