#!/usr/bin/env bash
# scripts/bench_due_rule.sh [build-dir] [rounds] [other-tasks_bench...]: the due rule beside a
# baseline doing the same work (bench/tasks_bench.cpp: the same UTF-16 lines, the same list
# elements compared, the same clock readings), over 10,000 typical task lines, with the system
# clock and with a fixed one. Builds tasks_bench (Release) in the build dir (default
# build-bench) and runs it `rounds` times (default 9); further tasks_bench programs (an earlier
# version, say) run in turn with it in every round. Each round gives the rule/baseline ratio
# of CPU times; the medians are reported. Goal: the median ratio with the system clock at most
# 1.2x; exits 1 when it is missed.
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
root=$bench_root
build=$(bench_tree "${1:-}")
rounds=${2:-9}
shift $(($# < 2 ? $# : 2))
bench_build "$build" tasks_bench
programs=("$build/bench/tasks_bench" "$@")

results=$(mktemp)
trap 'rm -f "$results"' EXIT
filter='^BM_(IsTaskDue|SameWorkBaseline)_(SystemClock|FixedClock)/10000$'
for ((round = 1; round <= rounds; round++)); do
  for i in "${!programs[@]}"; do
    # CSV: name,iterations,real_time,cpu_time,time_unit,...; one line per benchmark.
    "${programs[i]}" --benchmark_filter="$filter" --benchmark_format=csv --benchmark_min_time=0.3 2>/dev/null |
      awk -F, -v p="$i" -v r="$round" '/^"BM_/ { gsub(/"/, "", $1); print p, r, $1, $4 }' >>"$results"
  done
done

labels=$(printf '%s\n' "${programs[@]}")
awk -v labels="$labels" "$awk_median"'
  BEGIN { count = split(labels, label, "\n") }
  { split($3, part, "[_/]"); time[$1, $2, part[2], part[3]] = $4; seen[$1, $2] = 1 }
  END {
    for (p = 0; p < count; p++) {
      printf "%s\n", label[p + 1]
      for (c = 1; c <= 2; c++) {
        clock = c == 1 ? "SystemClock" : "FixedClock"
        n = 0
        for (key in seen) {
          split(key, k, SUBSEP)
          if (k[1] != p) continue
          rule = time[p, k[2], "IsTaskDue", clock]; base = time[p, k[2], "SameWorkBaseline", clock]
          if (rule == "" || base == "") continue
          n++; ratios[n] = rule / base; rules[n] = rule; bases[n] = base
        }
        if (n == 0) { printf "  %s: no results\n", clock; missing = 1; continue }
        ratio = median(ratios, n)
        printf "  %-11s rule %6.3f ms, baseline %6.3f ms per 10,000 lines; ratio %.2fx (median of %d rounds)\n",
          clock, median(rules, n), median(bases, n), ratio, n
        if (p == 0 && c == 1) goal = ratio
      }
    }
    printf "goal (rule <= 1.2x the same-work baseline, system clock): %s\n", !missing && goal <= 1.2 ? "met" : "MISSED"
    exit !missing && goal <= 1.2 ? 0 : 1
  }' "$results"
