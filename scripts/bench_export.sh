#!/usr/bin/env bash
# scripts/bench_export.sh [build-dir] [rounds]: --export of a 10,000-task file to systemd (20,000
# unit files), crontab (one file) and Kubernetes (one file of 10,000 CronJobs), each into a fresh folder
# (bench/export_bench.cpp). Builds export_bench (Release) in the build dir (default build-bench)
# and runs it `rounds` times (default 5); prints the median wall time of each against the goal,
# <= 1 s. Exits 1 when it is missed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-bench}
rounds=${2:-5}
[[ $build = /* ]] || build=$root/$build
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON -DBUILD_TESTING=OFF \
  -- export_bench >/dev/null

# CSV: name,iterations,real_time,cpu_time,time_unit,...; one line per benchmark and round.
"$build/bench/export_bench" --benchmark_repetitions="$rounds" --benchmark_format=csv 2>/dev/null |
  awk -F, '
    function median(list, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && list[j - 1] > list[j]; j--) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
      return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
    }
    /^"BM_Export_/ && $1 !~ /_(mean|median|stddev|cv)"$/ {
      gsub(/"/, "", $1)
      split($1, part, "[_/]")
      times[part[3], ++count[part[3]]] = $3
    }
    END {
      ok = 1; kinds = 0
      for (kind in count) {
        kinds++
        n = count[kind]
        for (i = 1; i <= n; i++) list[i] = times[kind, i]
        m = median(list, n)
        met = m <= 1000
        ok = ok && met
        printf "--export %-10s of 10,000 tasks: %8.1f ms (goal <= 1000 ms): %s\n", kind, m, met ? "met" : "MISSED"
      }
      if (kinds != 3) { print "no results"; exit 1 }
      printf "(medians of %d rounds, wall time)\n", n
      exit ok ? 0 : 1
    }'
