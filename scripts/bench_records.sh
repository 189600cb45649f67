#!/usr/bin/env bash
# scripts/bench_records.sh [build-dir]: the run records (bench/records_bench.cpp). record() on
# the caller's thread while the writer works (20,000 calls); retention steps over a
# 1,000,000-row runs.db (100 tasks, 120 days, about 160 MiB) until the round ends; the history
# model's first page and its filters over the same rows; the real history window over the same
# rows on a virtual X display (bench/history_window_bench.cpp). Builds both (Release) in the
# build dir (default build-bench), prints each figure against its goal and exits 1 when one is
# missed. Goals: record() median at most 100 us; every retention step at most 5 ms (the median,
# the 99th percentile and the slowest; CPU times and what the steps over 5 ms did are shown
# beside them) and runs.db with its write-ahead file under the cap after the round; the window
# painted with rows at most 300 ms after it is asked for, and a task's rows painted at most
# 100 ms after the task is chosen (medians of five; the model's own times are shown).
# The slowest step is shown with what it did, the steps over 5 ms by the round's part, and the
# checkpoints (each its own action between steps, timed apart; no goal) beside them.
# RECORDS_BENCH_DB=<file> keeps the 1,000,000-row file there for later runs.
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
root=$bench_root
build=$(bench_tree "${1:-}")
bench_build "$build" records_bench history_window_bench
tmp=$(mktemp -d)
source "$root/scripts/virtual_display.sh"
trap 'stop_virtual_display; rm -rf "$tmp"' EXIT
# The history window's benchmark opens the same rows: the file is kept for it.
export RECORDS_BENCH_DB=${RECORDS_BENCH_DB:-$tmp/kept-runs.db}

# Every step and checkpoint of the round, in order (bench/records_bench.cpp writes it).
export RECORDS_BENCH_STEPS=$tmp/steps.csv

echo "== run records: building a 1,000,000-row runs.db first (a few minutes, unless RECORDS_BENCH_DB holds one)"
"$build/bench/records_bench" --benchmark_out="$tmp/results.json" --benchmark_out_format=json >/dev/null

# The real history window on a virtual X display, over a copy of the same rows.
mkdir "$tmp/window"
cp "$RECORDS_BENCH_DB" "$tmp/window/runs.db"
start_virtual_display 1024x768x24
trap 'stop_virtual_display; rm -rf "$tmp"' EXIT
(unset QT_QPA_PLATFORM; "$build/bench/history_window_bench" "$tmp/window") >"$tmp/window.txt"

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
check "$(counter step_p99_ms)" 5 ms "step, 99th percentile (wall)"
check "$(counter step_max_ms)" 5 ms "step, slowest (wall)"
show "$(counter step_cpu_median_ms)" "step, median (CPU)" ms
show "$(counter step_cpu_p99_ms)" "step, 99th percentile (CPU)" ms
show "$(counter step_cpu_max_ms)" "step, slowest (CPU)" ms
show "$(counter slow_steps)" "steps over 5 ms (wall)" ""
show "$(counter slow_steps_cpu)" "steps over 5 ms (CPU)" ""
show "$(counter slow_steps_waited)" "  of which waited in the kernel (I/O, sync)" ""
show "$(counter slow_steps_after_checkpoint)" "  of which first after a checkpoint" ""
show "$(counter slow_steps_preempted)" "  of which lost the core to other programs" ""
show "$(counter slow_steps_faulted)" "  of which read a page from the disk" ""
show "$(counter slow_steps_without_rows)" "  of which deleted no row" ""
show "$(counter slow_steps_unseen)" "  of which neither waited nor lost the core" ""
show "$(counter stolen_ms)" "CPU time the host took from this machine" ms
# The slowest step by wall and by CPU time, with what it did and what it met.
awk -F, 'NR > 1 && $2 != "checkpoint" {
    if ($5 > wall) { wall = $5; w = $0 }
    if ($6 > cpu) { cpu = $6; c = $0 }
  }
  function describe(label, line, f) {
    split(line, f, ",")
    printf "        %-44s #%s (%s): %s rows, %s pages, %.3f ms wall, %.3f ms CPU%s%s%s\n", label, f[1], f[2], f[3], f[4], f[5], f[6],
      f[7] ? ", waited" : "", f[8] ? ", lost the core" : "", f[10] ? ", first after a checkpoint" : ""
  }
  END { describe("slowest step (wall)", w); describe("slowest step (CPU)", c) }' "$RECORDS_BENCH_STEPS"
# Each part of the round: its steps, median and slowest wall and CPU times, and how many went over.
awk -F, 'NR > 1 && $2 != "checkpoint" {
    n[$2]++; if ($5 > wmax[$2]) wmax[$2] = $5; if ($6 > cmax[$2]) cmax[$2] = $6
    if ($5 > 5) wslow[$2]++; if ($6 > 5) cslow[$2]++
  }
  END { for (p in n) printf "        %-10s %6d steps, slowest %8.3f ms wall %7.3f ms CPU; over 5 ms: %d wall, %d CPU\n", p, n[p], wmax[p], cmax[p], wslow[p], cslow[p] }' \
  "$RECORDS_BENCH_STEPS" | sort
echo "== checkpoints between the steps (each its own action, timed apart; no goal)"
show "$(counter checkpoints)" "checkpoints" ""
show "$(counter checkpoint_median_ms)" "checkpoint, median (wall)" ms
show "$(counter checkpoint_p99_ms)" "checkpoint, 99th percentile (wall)" ms
show "$(counter checkpoint_max_ms)" "checkpoint, slowest (wall)" ms
show "$(counter checkpoint_cpu_median_ms)" "checkpoint, median (CPU)" ms
show "$(counter checkpoint_cpu_max_ms)" "checkpoint, slowest (CPU)" ms
mib() { awk -v b="$1" 'BEGIN { printf "%.3f", b / 1048576 }'; }
show "$(mib "$(counter wal_bytes_max)")" "write-ahead file, largest" MiB
show "$(mib "$(counter file_bytes_before)")" "file before" MiB
check "$(mib "$(counter file_bytes_after)")" "$(mib "$(counter cap_bytes)")" MiB "file and write-ahead file after the round"
# The median and the slowest of one column of the window's rounds.
window_figure() {
  awk -v key="$1" -v which="$2" '{ for (i = 1; i < NF; i++) if ($i == key) v[++n] = $(i + 1) }
    END { for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      print which == "max" ? v[n] : v[int((n + 1) / 2)] }' "$tmp/window.txt"
}
echo "== history window over 1,000,000 rows, painted on $DISPLAY (medians of five; slowest shown)"
check "$(window_figure first_paint_ms median)" 300 ms "asked for to first paint with rows"
show "$(window_figure first_paint_ms max)" "asked for to first paint, slowest" ms
check "$(window_figure filter_task_paint_ms median)" 100 ms "task chosen to its rows painted"
show "$(window_figure filter_task_paint_ms max)" "task chosen to its rows painted, slowest" ms
echo "== history model over 1,000,000 rows (medians of five; slowest shown)"
show "$(counter first_page_ms)" "first page" ms
show "$(counter first_page_ms_max)" "first page, slowest" ms
show "$(counter filter_task_ms)" "filter by task" ms
show "$(counter filter_task_ms_max)" "filter by task, slowest" ms
show "$(counter filter_failures_ms)" "filter failures" ms
show "$(counter filter_missed_ms)" "filter missed" ms
show "$(counter filter_task_failures_ms)" "filter a task's failures" ms
show "$(counter filter_date_ms)" "filter one day" ms
show "$(counter next_page_ms)" "next page" ms
show "$(counter summary_ms)" "a task's summary (tooltip)" ms
exit $status
