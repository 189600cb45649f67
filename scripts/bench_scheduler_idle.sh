#!/usr/bin/env bash
# scripts/bench_scheduler_idle.sh [build-dir] [seconds]: the running program's idle cost.
# Starts the real program on a virtual display (scripts/virtual_display.sh) in a temporary
# working folder whose tasks are never due during the measurement, presses Start, and
# measures over the given time (default 600 s) the CPU time (schedstat, nanoseconds) and the
# wake-ups (voluntary context switches) of the whole process and of the worker thread
# ("scheduler") apart, scaled to one hour. Defaults: build-bench, 600 s.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-bench}
seconds=${2:-600}
[[ $build = /* ]] || build=$root/$build
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON -- chengyu-tasks
program=$build/src/app/chengyu-tasks

source "$root/scripts/virtual_display.sh"
start_virtual_display 1024x768x24
unset QT_QPA_PLATFORM

work=$(mktemp -d)
app=
cleanup() {
  if [[ -n $app ]]; then kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; fi
  rm -rf "$work"
  stop_virtual_display
}
trap cleanup EXIT

# Twenty enabled tasks, all at an hour twelve hours away: tested in every cycle, never due.
hour=$(( (10#$(date +%H) + 12) % 24 ))
{
  printf '\xef\xbb\xbf'
  for i in $(seq 20); do printf 'task%s|0,15,30,45|%s||||是|http://127.0.0.1:9/run?id=%s\r\n' "$i" "$hour" "$i"; done
} >"$work/task.txt"

cd "$work"
"$program" >"$work/program.log" 2>&1 &
app=$!
window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '澄屿定时执行计划任务' 2>/dev/null | head -n 1) && [[ -n $window ]] && break
  sleep 0.1
done
[[ -n $window ]] || { echo "the window did not appear" >&2; exit 1; }
sleep 1
xdotool windowactivate --sync "$window" mousemove --window "$window" 474 278 click 1
sleep 5

# One line per thread: "<tid> <name> <cpu ns> <voluntary switches>".
snapshot() {
  local task cpu sw
  for task in /proc/"$app"/task/*; do
    cpu=$(cut -d' ' -f1 "$task/schedstat" 2>/dev/null) || continue
    sw=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status" 2>/dev/null) || continue
    echo "${task##*/} $(tr ' ' '_' <"$task/comm") $cpu $sw"
  done
}
# Process CPU time in clock ticks, threads that have ended included.
process_ticks() { awk '{print $14 + $15}' /proc/"$app"/stat; }

grep -q scheduler /proc/"$app"/task/*/comm || { echo "no worker thread: did Start run?" >&2; exit 1; }
snapshot >"$work/before"
ticks0=$(process_ticks)
echo "measuring for $seconds s ..."
sleep "$seconds"
snapshot >"$work/after"
ticks1=$(process_ticks)

# Per thread, the growth over the measurement (a thread that started meanwhile from zero),
# scaled to one hour; then the worker ("scheduler") and the whole process.
awk -v s="$seconds" -v ticks=$((ticks1 - ticks0)) -v hz="$(getconf CLK_TCK)" '
  FNR == NR { cpu0[$1] = $3; sw0[$1] = $4; next }
  {
    cpu = ($3 - cpu0[$1]) * 3600 / s / 1e6; sw = ($4 - sw0[$1]) * 3600 / s
    printf "  thread %-16s %8.1f ms CPU/h %8.0f wake-ups/h\n", $2, cpu, sw
    allcpu += cpu; allsw += sw
    if ($2 == "scheduler") { wcpu += cpu; wsw += sw }
  }
  END {
    printf "worker thread: %.1f ms CPU/h, %.0f wake-ups/h\n", wcpu, wsw
    printf "whole process: %.1f ms CPU/h, %.0f wake-ups/h (process CPU from /proc/PID/stat: %.0f ms/h)\n",
      allcpu, allsw, ticks * 1000 / hz * 3600 / s
  }' "$work/before" "$work/after"

xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
wait "$app" 2>/dev/null || true
app=
