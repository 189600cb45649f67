#!/usr/bin/env bash
# scripts/bench_window.sh [build-dir]: builds the window's benchmarks and runs them on a virtual
# X display (scripts/virtual_display.sh): start-up time to the first paint and resident memory with
# 0 and 10,000 tasks beside a bare Qt window, then 100,000 log lines from a worker thread.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
dir=${1:-build-bench}
scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON -- window_startup_bench log_view_bench >/dev/null
source scripts/virtual_display.sh
start_virtual_display 1024x768x24
unset QT_QPA_PLATFORM
echo "== start-up on $DISPLAY (xcb)"
"$dir/bench/window_startup_bench" 2>/dev/null
echo "== log view on $DISPLAY (xcb)"
"$dir/bench/log_view_bench" 2>/dev/null
