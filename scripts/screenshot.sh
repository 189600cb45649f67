#!/usr/bin/env bash
# scripts/screenshot.sh [build-dir | program] [output.png]
# Starts the real program on a virtual display (scripts/virtual_display.sh) in a temporary
# working folder holding a few sample tasks, saves a screenshot of the screen, closes the window
# like an operator and checks that the program ends with exit code 0. Builds the program first:
# by default in build-run, as run.sh does; in a given tree as that tree is configured.
# Defaults: build-run, docs/screenshot.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-}
out=${2:-$root/docs/screenshot.png}
[[ $out = /* ]] || out=$(pwd)/$out
source "$root/scripts/window_under_test.sh"
program_to_show "$root" "$target"

source "$root/scripts/virtual_display.sh"
start_virtual_display 760x600x24
work=$(mktemp -d)
app=
cleanup() {
  if [[ -n $app ]]; then kill "$app" 2>/dev/null || true; fi
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup EXIT

# Sample tasks: UTF-8 with byte-order mark, CR LF after every line. The health check is due in
# this minute and the next, at an address where nothing listens, so Start shows a run and a
# failed visit in the log.
minute=$(date +%-M)
next=$(((minute + 1) % 60))
if ((next < minute)); then minutes="$next,$minute"; else minutes="$minute,$next"; fi
{
  printf '\xef\xbb\xbf'
  printf '%s\r\n' \
    '数据备份|0,30|2,14||||是|http://127.0.0.1:9/backup.php' \
    '日报汇总|5|18|1,2,3,4,5|||是|http://127.0.0.1:9/report.php' \
    '月初清理|15|3||1||否|http://127.0.0.1:9/cleanup.php' \
    "健康检查|$minutes|||||是|http://127.0.0.1:9/health"
} >"$work/task.txt"

start_window "$work"

# Start the tasks as an operator does (the Start button, 开始任务).
xdotool mousemove --window "$window" 474 278 click 1
sleep 2

mkdir -p "$(dirname "$out")"
import -display "$DISPLAY" -window root "$out"
echo "saved $out"

# Close as an operator does (Alt+F4 through the window manager); the process must end with 0.
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
status=0
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then
  echo "the program did not end after its window was closed" >&2
  exit 1
fi
wait "$app" || status=$?
app=
echo "program ended with exit code $status"
exit "$status"
