#!/usr/bin/env bash
# scripts/bench_register.sh [build-dir] [rounds]: the last-run register's stores in a cycle of
# 1,000 due tasks (bench/register_bench.cpp), with its bytes never asked for (the trace off) and
# once asked (the trace on at some time), in the locale's code page and in GB18030. Builds
# register_bench (Release) in the build dir (default build-bench) and runs all `rounds` times
# (default 9), interleaved; prints the median CPU time per store of each and the ratios. Goal, in
# GB18030 (a codec's code page, where the bytes cost most): a store with the bytes never asked for
# takes at most half the CPU time of one that keeps them. The locale's figures are shown only:
# in a UTF-8 locale the bytes are cheap. Exits 1 when the goal is missed.
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
root=$bench_root
build=$(bench_tree "${1:-}")
rounds=${2:-9}
bench_build "$build" register_bench

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# CSV: name,iterations,real_time,cpu_time,time_unit,...; one line per benchmark and round.
"$build/bench/register_bench" --benchmark_repetitions="$rounds" --benchmark_enable_random_interleaving=true \
  --benchmark_format=csv --benchmark_min_time=0.2 2>/dev/null |
  awk -F, "$awk_median"'
    /^"BM_StoreCycle\/bytesAsked:[01]\/gb18030:[01]"/ {
      gsub(/"/, "", $1); split($1, part, "[:/]"); key = part[3] part[5]
      n[key]++; cpu[key, n[key]] = $4 / 1000 # microseconds per cycle -> per store
    }
    function figure(key,   i, list) {
      for (i = 1; i <= n[key]; i++) list[i] = cpu[key, i]
      return median(list, n[key])
    }
    END {
      if (n["00"] == 0 || n["10"] == 0 || n["01"] == 0 || n["11"] == 0) { print "a benchmark did not report"; exit 1 }
      a = figure("00"); b = figure("10")
      printf "CPU per store, locale code page: bytes never asked for %.3f us, bytes kept %.3f us (ratio %.2f, shown only)\n",
        a, b, a / b
      a = figure("01"); b = figure("11")
      printf "CPU per store, GB18030: bytes never asked for %.3f us, bytes kept %.3f us (ratio %.2f, goal <= 0.50): %s\n",
        a, b, a / b, a <= 0.5 * b ? "met" : "MISSED"
      exit !(a <= 0.5 * b)
    }'
