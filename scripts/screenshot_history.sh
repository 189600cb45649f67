#!/usr/bin/env bash
# scripts/screenshot_history.sh [build-dir | program] [output.png]
# The history window (执行记录) with a few runs, for the README: starts the real program on a
# virtual display in a temporary folder with sample tasks, runs them through the task table's
# context menu (立即执行: a loopback server answers one, nothing listens for the others), opens
# 执行记录 and saves a screenshot of the screen. Builds the program first as screenshot.sh does.
# Defaults: build-run, docs/history-window.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-}
out=${2:-$root/docs/history-window.png}
[[ $out = /* ]] || out=$(pwd)/$out
source "$root/scripts/window_under_test.sh"
program_to_show "$root" "$target"

source "$root/scripts/virtual_display.sh"
start_virtual_display 1000x700x24
work=$(mktemp -d)
app=
server=
cleanup() {
  if [[ -n $app ]]; then kill "$app" 2>/dev/null || true; fi
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; fi
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup EXIT

# A loopback web server for the task that succeeds.
mkdir -p "$work/site"
echo ok >"$work/site/index.html"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/site" >/dev/null 2>&1 &
server=$!

{
  printf '\xef\xbb\xbf'
  printf '%s\r\n' \
    "数据备份|0,30|2,14||||是|http://127.0.0.1:$port/" \
    '日报汇总|5|18|1,2,3,4,5|||是|http://127.0.0.1:9/report.php' \
    '月初清理|15|3||1||是|http://127.0.0.1:9/cleanup.php'
} >"$work/task.txt"

start_window "$work"

# Right click on a row (ListView1 at 0,19; rows about 17 px below a 20 px header), then the
# menu's entry: 0 立即执行, 1 执行记录.
pick() {
  local row=$1 entry=$2
  xdotool windowactivate --sync "$window"
  xdotool mousemove --window "$window" 120 $((46 + 17 * row)) click 3
  sleep 0.7
  xdotool mousemove_relative -- 30 $((12 + 22 * entry)) click 1
  sleep 1.5
}
for row in 0 1 2 0; do pick "$row" 0; done
pick 10 1 # empty space below the rows: every task

history=$(xdotool search --onlyvisible --name '^执行记录$' | head -n 1)
[[ -n $history ]] || { echo "the history window did not appear" >&2; exit 1; }

xdotool windowactivate --sync "$history" windowmove "$history" 20 20
sleep 1
mkdir -p "$(dirname "$out")"
import -display "$DISPLAY" -window "$history" "$out"
echo "saved $out"

xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
wait "$app" || true
app=
