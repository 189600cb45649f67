#!/usr/bin/env bash
# scripts/bench_window.sh [build-dir]: builds the window's benchmarks and runs them on a virtual
# X display (scripts/virtual_display.sh): start-up time to the first paint, resident memory and
# CPU time at that moment with 0 and 10,000 tasks beside a bare Qt window and the bare window
# with one laid-out Chinese label (the floor any window that shows text pays), then 100,000 log
# lines from a worker thread. Prints the ratios and checks the goals: start-up against the
# labelled window, 0 tasks within 1.2x of its time and 10,000 tasks within 1.3x; resident memory
# with 10,000 tasks within 1.5x of the bare window's. Exits non-zero when a goal is missed.
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
root=$bench_root
cd "$root"
dir=$(bench_tree "${1:-}")
bench_build "$dir" window_startup_bench log_view_bench
tmp=$(mktemp -d)
source scripts/virtual_display.sh
start_virtual_display 1024x768x24
# A desktop session always has a runtime folder and a session bus. Without a bus, Qt (in the
# bare window and in ours alike) forks dbus-launch to look for one, which no user pays; with one,
# it connects, and our tray asks the bus for a StatusNotifier host as it does on a desktop. So both
# start in a session of their own: a private bus at $XDG_RUNTIME_DIR/bus, as systemd makes it.
command -v dbus-daemon >/dev/null || { echo "dbus-daemon is not installed (scripts/setup.sh installs it)" >&2; exit 77; }
export XDG_RUNTIME_DIR=$tmp/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" --print-address=3 \
  3>"$tmp/bus-address" >/dev/null 2>&1 &
bus_pid=$!
trap 'stop_virtual_display; kill "$bus_pid" 2>/dev/null; wait "$bus_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do
  [[ -s $tmp/bus-address ]] && break
  sleep 0.05
done
[[ -s $tmp/bus-address ]] || { echo "the session bus did not start" >&2; exit 1; }
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$tmp/bus-address")
export DBUS_SESSION_BUS_ADDRESS
unset QT_QPA_PLATFORM
echo "== start-up on $DISPLAY (xcb) with a session bus: five runs of ten starts each, the four"
echo "   kinds in random order (the machine is shared: interleaved runs, medians)"
"$dir/bench/window_startup_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_out="$tmp/startup.json" --benchmark_out_format=json 2>/dev/null

# <field> of the median of one start-up kind, from the JSON report.
median() {
  awk -v name="startUp/$1/iterations:10/manual_time_median" -v key="\"$2\":" '
    /"name":/ { current = $0; sub(/.*"name": "/, "", current); sub(/".*/, "", current) }
    current == name && $1 == key { value = $2; sub(/,.*/, "", value); print value; exit }
  ' "$tmp/startup.json"
}
bare_time=$(median bare_qt_window real_time)
empty_time=$(median chengyu_0_tasks real_time)
full_time=$(median chengyu_10000_tasks real_time)
bare_rss=$(median bare_qt_window rss_MiB)
full_rss=$(median chengyu_10000_tasks rss_MiB)
label_time=$(median bare_window_one_label real_time)
label_rss=$(median bare_window_one_label rss_MiB)
bare_cpu=$(median bare_qt_window cpu_ms)
empty_cpu=$(median chengyu_0_tasks cpu_ms)
full_cpu=$(median chengyu_10000_tasks cpu_ms)

echo
status=0
verdict() { # verdict <ratio> <goal> <text>
  if awk -v r="$1" -v g="$2" 'BEGIN { exit !(r <= g) }'; then
    printf "  ok    %.2fx (goal <= %sx)  %s\n" "$1" "$2" "$3"
  else
    printf "  MISS  %.2fx (goal <= %sx)  %s\n" "$1" "$2" "$3"
    status=1
  fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
printf "== medians: bare window %.0f ms %.1f MiB, 0 tasks %.0f ms, 10,000 tasks %.0f ms %.1f MiB\n" \
  "$bare_time" "$bare_rss" "$empty_time" "$full_time" "$full_rss"
# CPU of all threads up to the first paint: no goal, but steadier than wall time when the machine
# is busy, and it shows what runs beside the main thread.
printf "   CPU to first paint: bare window %.1f ms, 0 tasks %.1f ms (%.2fx), 10,000 tasks %.1f ms (%.2fx)\n" \
  "$bare_cpu" "$empty_cpu" "$(ratio "$empty_cpu" "$bare_cpu")" "$full_cpu" "$(ratio "$full_cpu" "$bare_cpu")"
# The anchor of the start-up goals: the bare window with one Chinese label laid out, what the
# first line of text costs any window.
printf "   bare window with one Chinese label: %.0f ms (%.2fx the bare window), %.1f MiB (%.2fx)\n" \
  "$label_time" "$(ratio "$label_time" "$bare_time")" "$label_rss" "$(ratio "$label_rss" "$bare_rss")"
verdict "$(ratio "$empty_time" "$label_time")" 1.2 "start to first paint, 0 tasks vs the window with one label"
verdict "$(ratio "$full_time" "$label_time")" 1.3 "start to first paint, 10,000 tasks vs the window with one label"
verdict "$(ratio "$full_rss" "$bare_rss")" 1.5 "resident memory, 10,000 tasks vs bare window"

echo
echo "== log view on $DISPLAY (xcb)"
"$dir/bench/log_view_bench" 2>/dev/null
exit "$status"
