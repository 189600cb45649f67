#!/usr/bin/env bash
# scripts/bench_scheduler.sh [build-dir] [benchmark options...]: builds the scheduler
# benchmark (Release) and runs it in the real window on a virtual X display, twice in one run:
# with Qt's glib event dispatcher (as the program runs) and with Qt's own UNIX dispatcher
# (QT_NO_GLIB=1). Each run: one polling cycle over 10,000 tasks none due; 1,000 due tasks
# against nginx on loopback, trace off and on; the same 1,000 visits alone; and the due tasks with
# their lines handed over but not appended, the worker waiting on the step's atomic state and on
# a condition variable (the A/B of the wait). Prints the ratios and checks the goals, for the
# program's dispatcher and wait: the cycle within 1.1x of the hand-over-only cycle, the
# hand-over-only cycle within 1.3x of the visit alone, and the trace on within 2x of the trace
# off. The A/B results say which dispatcher and wait are faster. Exits non-zero when a goal is
# missed.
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
for dispatcher in glib unix; do
  echo "== polling cycles in the real window, $dispatcher dispatcher (five runs of each, in random order, medians)"
  if [[ $dispatcher == unix ]]; then export QT_NO_GLIB=1; else unset QT_NO_GLIB; fi
  run_on_virtual_display "$dir/bench/scheduler_bench" --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_out="$tmp/$dispatcher.json" --benchmark_out_format=json "$@"
done
unset QT_NO_GLIB

# One field of one benchmark, from a JSON report: real_time and cpu_time (the UI thread's) in
# milliseconds, worker_cpu_us in microseconds per due task.
field() { # field <report> <benchmark name> <field>
  awk -v name="$2" -v key="\"$3\":" '
    /"name":/ { current = $0; sub(/.*"name": "/, "", current); sub(/".*/, "", current) }
    index($0, key) && current == name { value = $0; sub(/.*": /, "", value); sub(/,.*/, "", value); print value; exit }
  ' "$tmp/$1.json"
}
med=iterations:3/real_time_median
status=0
verdict() { # verdict <ok: 1/0> <text>
  if [[ $1 == 1 ]]; then echo "  ok    $2"; else echo "  MISS  $2"; status=1; fi
}
echo
for dispatcher in glib unix; do
  visit=$(field $dispatcher "BM_VisitAlone/$med" real_time)
  off=$(field $dispatcher "BM_CycleAllDue/trace:0/$med" real_time)
  on=$(field $dispatcher "BM_CycleAllDue/trace:1/$med" real_time)
  atomic=$(field $dispatcher "BM_CycleAllDueHandOverOnly/cv:0/$med" real_time)
  cv=$(field $dispatcher "BM_CycleAllDueHandOverOnly/cv:1/$med" real_time)
  if [[ -z $visit || -z $off || -z $on || -z $atomic || -z $cv ]]; then
    echo "a benchmark did not report" >&2
    exit 1
  fi
  awk -v d=$dispatcher -v v="$visit" -v a="$off" -v b="$on" -v h="$atomic" -v c="$cv" 'BEGIN {
    printf "== %s, per due task (1,000): visit alone %.1f us; cycle %.1f us (%.2fx the visit, %.2fx the hand-over-only cycle); trace on %.1f us (%.2fx of trace off)\n",
      d, v, a, a / v, a / h, b, b / a
    printf "   hand-over-only cycle: atomic wait %.1f us (%.2fx the visit alone), condition variable %.1f us (%.2fx; %.2fx the atomic wait)\n",
      h, h / v, c, c / v, c / h }'
  awk -v v="$(field $dispatcher "BM_VisitAlone/$med" worker_cpu_us)" \
    -v w="$(field $dispatcher "BM_CycleAllDue/trace:0/$med" worker_cpu_us)" \
    -v u="$(field $dispatcher "BM_CycleAllDue/trace:0/$med" cpu_time)" 'BEGIN {
    printf "   CPU per due task: visit alone %.1f us; cycle worker %.1f + UI thread %.1f us (%.2fx)\n", v, w, u, (w + u) / v }'
  if [[ $dispatcher == glib ]]; then
    g_visit=$visit g_off=$off g_on=$on g_atomic=$atomic
  else
    u_visit=$visit u_atomic=$atomic
  fi
done
awk -v gv="$g_visit" -v gh="$g_atomic" -v uv="$u_visit" -v uh="$u_atomic" 'BEGIN {
  printf "== A/B dispatcher: hand-over-only cycle over its visit alone, glib %.2fx, Qt UNIX %.2fx\n", gh / gv, uh / uv }'
verdict "$(awk -v h="$g_atomic" -v a="$g_off" 'BEGIN { print (a <= 1.1 * h) }')" "the cycle within 1.1x of the hand-over-only cycle"
verdict "$(awk -v v="$g_visit" -v h="$g_atomic" 'BEGIN { print (h <= 1.3 * v) }')" "the hand-over-only cycle within 1.3x of the visit alone"
verdict "$(awk -v a="$g_off" -v b="$g_on" 'BEGIN { print (b <= 2 * a) }')" "trace on within 2x of trace off"
exit $status
