#!/usr/bin/env bash
# Installs what is missing, builds the program (build-run) and starts it in the current
# directory (task.txt is read from and written to the working directory). Without a display it
# starts a virtual one, says so, and stops it again when the program ends.
set -euo pipefail
here=$(pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" run
program=$root/build-run/bin/chengyu-tasks
cd "$here"

if [[ -n ${DISPLAY:-} ]]; then
  "$program"
  exit
fi
source "$root/scripts/virtual_display.sh"
start_virtual_display 1024x768x24
echo "No display found: started a virtual display $DISPLAY (Xvfb, openbox, trayer); it stops when the program ends."
echo "Look at it with a VNC viewer over x11vnc, or take a screenshot: import -display $DISPLAY -window root shot.png"
run_on_virtual_display "$program"
