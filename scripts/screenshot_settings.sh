#!/usr/bin/env bash
# scripts/screenshot_settings.sh [build-dir | program] [output.png]
# The settings dialog (设置) with parallel visits and an alert channel filled in, for the README:
# starts the real program on a virtual display in a temporary folder, with a settings file of
# its own (XDG_CONFIG_HOME), opens 设置… from the task table's context menu and saves a
# screenshot of the dialog. Builds the program first as screenshot.sh does.
# Defaults: build-run, docs/settings-dialog.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-}
out=${2:-$root/docs/settings-dialog.png}
[[ $out = /* ]] || out=$(pwd)/$out
source "$root/scripts/window_under_test.sh"
program_to_show "$root" "$target"

source "$root/scripts/virtual_display.sh"
start_virtual_display 1000x900x24
work=$(mktemp -d)
app=
cleanup() {
  if [[ -n $app ]]; then kill "$app" 2>/dev/null || true; fi
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/config/chengyu-tasks"
cat >"$work/config/chengyu-tasks/chengyu-tasks.conf" <<'CONF'
[scheduler]
parallelVisits=8
visitTimeLimitSeconds=120

[alerts]
webhookUrl=http://127.0.0.1:8080/chengyu-alerts
webhookFormat=ntfy
command=/usr/local/bin/alert-mail ops@example.com
CONF
export XDG_CONFIG_HOME=$work/config
{
  printf '\xef\xbb\xbf'
  printf '%s\r\n' '数据备份|0,30|2,14||||是|http://127.0.0.1:9/backup'
} >"$work/task.txt"

start_window "$work"

# The context menu below the rows; its last entry (Up wraps to it) is 设置….
xdotool windowactivate --sync "$window"
xdotool mousemove --window "$window" 120 200 click 3
sleep 0.7
xdotool key --clearmodifiers Up Return
sleep 1.5

dialog=$(xdotool search --onlyvisible --name '^设置$' | head -n 1)
[[ -n $dialog ]] || { echo "the settings dialog did not appear" >&2; exit 1; }
xdotool windowactivate --sync "$dialog" windowmove "$dialog" 20 20
sleep 1
mkdir -p "$(dirname "$out")"
import -display "$DISPLAY" -window "$dialog" "$out"
echo "saved $out"

xdotool windowactivate --sync "$dialog" key --clearmodifiers Escape
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
wait "$app" || true
app=
