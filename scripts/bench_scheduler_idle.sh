#!/usr/bin/env bash
# scripts/bench_scheduler_idle.sh [build-dir] [seconds] [other-build-dir...]: the running
# program's idle cost beside a bare thread.
# Starts the real program under a virtual display (Xvfb, openbox, trayer) in a temporary
# working folder whose tasks are never due during the measurement, presses Start, and starts
# the anchor (bench/idle_wait_anchor: a bare thread doing the worker's 20 s condition-variable
# waits). Over the given time (default 600 s) it measures, in the same window, the CPU time
# (schedstat, nanoseconds) and the wake-ups (voluntary context switches) of the worker thread
# ("scheduler"), of the anchor thread and of the program's other threads, scaled to one hour.
# The programs of further build dirs (an earlier version, say) run in the same window beside
# them, each in its own folder, and are reported the same way.
# Goal for the first program: worker CPU at most 1.3x the anchor's, the same wake-ups as the
# anchor (one wait every 20 s, 180/h; one more or less in the window for the phase). Exits 1
# when it is missed. Default build dir: build-bench (built Release when the program is missing).
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
root=$bench_root
build=$(bench_tree "${1:-}")
seconds=${2:-600}
shift $(($# < 2 ? $# : 2))
builds=("$build")
for other in "$@"; do builds+=("$(bench_tree "$other")"); done
if [[ ! -x $build/bin/chengyu-tasks || ! -x $build/bench/idle_wait_anchor ]]; then
  bench_build "$build" chengyu-tasks idle_wait_anchor
fi
for b in "${builds[@]}"; do
  [[ -x $b/bin/chengyu-tasks ]] || { echo "no program in $b" >&2; exit 2; }
done

source "$root/scripts/virtual_display.sh"
source "$root/scripts/window_under_test.sh"
start_virtual_display 1024x768x24
unset QT_QPA_PLATFORM

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
  stop_virtual_display
}
trap cleanup EXIT

# Twenty enabled tasks, all at an hour twelve hours away: tested in every cycle, never due.
hour=$(((10#$(date +%H) + 12) % 24))
write_tasks() {
  printf '\xef\xbb\xbf'
  for i in $(seq 20); do printf 'task%s|0,15,30,45|%s||||是|http://127.0.0.1:9/run?id=%s\r\n' "$i" "$hour" "$i"; done
}

# Starts the program of build dir $1 in folder $2 and presses Start; sets app and window.
start_program() {
  local dir=$2
  mkdir -p "$dir"
  write_tasks >"$dir/task.txt"
  (cd "$dir" && exec "$1/bin/chengyu-tasks" >"$dir/program.log" 2>&1) &
  app=$!
  pids+=("$app")
  wait_for_window "$app" || { echo "the window of $1 did not appear" >&2; return 1; }
  xdotool windowactivate --sync "$window" mousemove --window "$window" 474 278 click 1
}

programs=() windows=()
for i in "${!builds[@]}"; do
  start_program "${builds[i]}" "$work/program$i"
  programs+=("$app")
  windows+=("$window")
done
"${builds[0]}/bench/idle_wait_anchor" &
anchor=$!
pids+=("$anchor")
sleep 5
for app in "${programs[@]}"; do
  grep -q scheduler /proc/"$app"/task/*/comm || { echo "no worker thread in $app: did Start run?" >&2; exit 1; }
done

# One line per thread of each measured process: "<pid> <tid> <name> <cpu ns> <voluntary switches>".
snapshot() {
  local pid task cpu sw
  for pid in "${programs[@]}" "$anchor"; do
    for task in /proc/"$pid"/task/*; do
      cpu=$(cut -d' ' -f1 "$task/schedstat" 2>/dev/null) || continue
      sw=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status" 2>/dev/null) || continue
      echo "$pid ${task##*/} $(tr ' ' '_' <"$task/comm") $cpu $sw"
    done
  done
}

snapshot >"$work/before"
echo "measuring for $seconds s ..."
sleep "$seconds"
snapshot >"$work/after"

# Per thread, the growth over the measurement (a thread that started meanwhile from zero),
# scaled to one hour; per program the worker and the whole process; the anchor; the ratio.
labels=$(for i in "${!builds[@]}"; do echo "${programs[i]} ${builds[i]}"; done)
awk -v s="$seconds" -v anchor="$anchor" -v labels="$labels" '
  BEGIN { n = split(labels, rows, "\n"); for (i = 1; i <= n; i++) { split(rows[i], f, " "); order[i] = f[1]; label[f[1]] = f[2] } }
  FNR == NR { cpu0[$2] = $4; sw0[$2] = $5; next }
  {
    cpu = ($4 - cpu0[$2]) * 3600 / s / 1e6; sw = ($5 - sw0[$2]) * 3600 / s
    if ($1 == anchor) { acpu += cpu; asw += sw; next }
    threads[$1] = threads[$1] sprintf("    thread %-16s %8.1f ms CPU/h %8.0f wake-ups/h\n", $3, cpu, sw)
    pcpu[$1] += cpu; psw[$1] += sw
    if ($3 == "scheduler") { wcpu[$1] += cpu; wsw[$1] += sw }
  }
  END {
    printf "anchor (bare thread, 20 s waits): %.1f ms CPU/h, %.0f wake-ups/h\n", acpu, asw
    for (i = 1; i <= n; i++) {
      p = order[i]
      printf "%s\n%s", label[p], threads[p]
      printf "  worker: %.1f ms CPU/h, %.0f wake-ups/h; whole process %.1f ms CPU/h, %.0f wake-ups/h\n",
        wcpu[p], wsw[p], pcpu[p], psw[p]
      printf "  ratio worker/anchor: %.2fx CPU, %+.0f wake-ups/h\n", wcpu[p] / acpu, wsw[p] - asw
    }
    p = order[1]; slack = 3600 / s * 1.01
    ok = wcpu[p] <= 1.3 * acpu && wsw[p] - asw <= slack && asw - wsw[p] <= slack
    printf "goal (worker <= 1.3x anchor, same wake-ups): %s\n", ok ? "met" : "MISSED"
    exit ok ? 0 : 1
  }' "$work/before" "$work/after" || status=$?

for window in "${windows[@]}"; do
  xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4 2>/dev/null || true
done
for app in "${programs[@]}"; do
  for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
done
exit "${status:-0}"
