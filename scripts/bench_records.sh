#!/usr/bin/env bash
# scripts/bench_records.sh [build-dir]: the run records (bench/records_bench.cpp). record() on
# the caller's thread while the writer works (20,000 calls); retention steps over a
# 1,000,000-row runs.db (100 tasks, 120 days, about 160 MiB) until the round ends; the history
# model's first page and its filters over the same rows. Builds records_bench (Release) in the
# build dir (default build-bench), prints each figure against its goal and exits 1 when one is
# missed. Goals: record() median at most 100 us; a retention step at most 5 ms (the median; the
# 99th percentile, the slowest and CPU times are shown beside it) and the file under its cap
# after the round; first page at most 300 ms, filter by task at most 100 ms (medians of five).
# RECORDS_BENCH_DB=<file> keeps the 1,000,000-row file there for later runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-bench}
[[ $build = /* ]] || build=$root/$build
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON -DBUILD_TESTING=OFF \
  -- records_bench >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "== run records: building a 1,000,000-row runs.db first (a few minutes, unless RECORDS_BENCH_DB holds one)"
"$build/bench/records_bench" --benchmark_out="$tmp/results.json" --benchmark_out_format=json >/dev/null

# A counter's value from the JSON report (each name is used by one benchmark only).
counter() {
  awk -v key="\"$1\":" '$1 == key { value = $2; sub(/,.*/, "", value); print value; exit }' "$tmp/results.json"
}

status=0
check() { # check <figure> <goal> <unit> <text>: figure <= goal
  local ok
  ok=$(awk -v a="$1" -v b="$2" 'BEGIN { print (a != "" && a <= b) }')
  if [[ $ok == 1 ]]; then printf "  ok    %-44s %10.3f %s (goal <= %s)\n" "$4" "$1" "$3" "$2"
  else printf "  MISS  %-44s %10.3f %s (goal <= %s)\n" "$4" "${1:-0}" "$3" "$2"; status=1; fi
}
show() { printf "        %-44s %10.3f %s\n" "$2" "$1" "$3"; }

echo "== record() on the caller's thread"
check "$(counter record_median_us)" 100 us "median"
show "$(counter record_p99_us)" "99th percentile" us
check "$(counter record_missing)" 0 rows "rows missing"
echo "== retention over 1,000,000 rows (defaults: 90 days, 5,000 a task, 50 failures, 100 MiB)"
show "$(counter steps)" "steps in the round" ""
show "$(counter rows_deleted)" "rows deleted" ""
check "$(counter step_median_ms)" 5 ms "step, median (wall)"
show "$(counter step_p99_ms)" "step, 99th percentile (wall)" ms
show "$(counter step_max_ms)" "step, slowest (wall)" ms
show "$(counter step_cpu_median_ms)" "step, median (CPU)" ms
show "$(counter step_cpu_p99_ms)" "step, 99th percentile (CPU)" ms
show "$(counter checkpoint_median_ms)" "checkpoint between steps, median" ms
show "$(counter checkpoint_max_ms)" "checkpoint between steps, slowest" ms
mib() { awk -v b="$1" 'BEGIN { printf "%.3f", b / 1048576 }'; }
show "$(mib "$(counter file_bytes_before)")" "file before" MiB
check "$(mib "$(counter file_bytes_after)")" "$(mib "$(counter cap_bytes)")" MiB "file after the round"
echo "== history model over 1,000,000 rows (medians of five; slowest shown)"
check "$(counter first_page_ms)" 300 ms "first page"
show "$(counter first_page_ms_max)" "first page, slowest" ms
check "$(counter filter_task_ms)" 100 ms "filter by task"
show "$(counter filter_task_ms_max)" "filter by task, slowest" ms
show "$(counter filter_failures_ms)" "filter failures" ms
show "$(counter filter_missed_ms)" "filter missed" ms
show "$(counter filter_task_failures_ms)" "filter a task's failures" ms
show "$(counter filter_date_ms)" "filter one day" ms
show "$(counter next_page_ms)" "next page" ms
show "$(counter summary_ms)" "a task's summary (tooltip)" ms
exit $status
