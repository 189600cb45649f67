#!/usr/bin/env bash
# scripts/bench_scheduler.sh [build-dir] [benchmark options...]: builds the scheduler
# benchmark (Release) and runs it in the real window on a virtual X display: one polling cycle
# over 10,000 tasks none due; 1,000 due tasks against nginx on loopback, trace off and on;
# the same 1,000 visits alone; without a goal, the due tasks with their lines handed over but not
# appended. Prints the ratios and checks the goals: a due task (trace off)
# within 1.5x of its visit alone, and with the trace on within 2x of the trace off. Exits
# non-zero when a goal is missed.
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
cd "$bench_root"
dir=$(bench_tree "${1:-}")
shift || true
bench_build "$dir" scheduler_bench
tmp=$(mktemp -d)
source scripts/virtual_display.sh
start_virtual_display
trap 'stop_virtual_display; rm -rf "$tmp"' EXIT

# The runs of all kinds in random order: on this shared machine the speed drifts within minutes,
# and a ratio of two kinds run one after the other would carry the drift.
echo "== polling cycles in the real window (five runs of each, in random order, medians)"
run_on_virtual_display "$dir/bench/scheduler_bench" --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true --benchmark_out="$tmp/results.json" --benchmark_out_format=json "$@"

# One field of one benchmark, from the JSON report: real_time and cpu_time (the UI thread's) in
# milliseconds, worker_cpu_us in microseconds per due task.
field() { # field <benchmark name> <field>
  awk -v name="$1" -v key="\"$2\":" '
    /"name":/ { current = $0; sub(/.*"name": "/, "", current); sub(/".*/, "", current) }
    index($0, key) && current == name { value = $0; sub(/.*": /, "", value); sub(/,.*/, "", value); print value; exit }
  ' "$tmp/results.json"
}
real_time() { field "$1" real_time; }

visit=$(real_time "BM_VisitAlone/iterations:3/real_time_median")
off=$(real_time "BM_CycleAllDue/trace:0/iterations:3/real_time_median")
on=$(real_time "BM_CycleAllDue/trace:1/iterations:3/real_time_median")
if [[ -z $visit || -z $off || -z $on ]]; then
  echo "a benchmark did not report" >&2
  exit 1
fi
status=0
verdict() { # verdict <ok: 1/0> <text>
  if [[ $1 == 1 ]]; then echo "  ok    $2"; else echo "  MISS  $2"; status=1; fi
}
echo
awk -v v="$visit" -v a="$off" -v b="$on" 'BEGIN {
  printf "== per due task (1,000): visit alone %.1f us, cycle %.1f us (%.2fx), trace on %.1f us (%.2fx of trace off)\n",
    v, a, a / v, b, b / a }'
# CPU time says more than wall time on a loaded machine; it is shown, the goals stay on wall time.
awk -v v="$(field BM_VisitAlone/iterations:3/real_time_median worker_cpu_us)" \
  -v w="$(field BM_CycleAllDue/trace:0/iterations:3/real_time_median worker_cpu_us)" \
  -v u="$(field BM_CycleAllDue/trace:0/iterations:3/real_time_median cpu_time)" \
  -v tw="$(field BM_CycleAllDue/trace:1/iterations:3/real_time_median worker_cpu_us)" \
  -v tu="$(field BM_CycleAllDue/trace:1/iterations:3/real_time_median cpu_time)" 'BEGIN {
  printf "   CPU per due task: visit alone %.1f us; cycle worker %.1f + UI thread %.1f us (%.2fx); trace on %.1f + %.1f us\n",
    v, w, u, (w + u) / v, tw, tu }'
# No goal: the same cycle with every line handed over but appended nowhere, the part of a due
# task's cost that is the hand-over's wait itself.
handover=$(real_time "BM_CycleAllDueHandOverOnly/iterations:3/real_time_median")
awk -v v="$visit" -v h="$handover" 'BEGIN {
  printf "   the same cycle with the lines handed over but not appended: %.1f us (%.2fx the visit alone)\n", h, h / v }'
verdict "$(awk -v v="$visit" -v a="$off" 'BEGIN { print (a <= 1.5 * v) }')" "a due task within 1.5x of its visit alone"
verdict "$(awk -v a="$off" -v b="$on" 'BEGIN { print (b <= 2 * a) }')" "trace on within 2x of trace off"
exit $status
