#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it in the current directory
# (task.txt is read from and written to the working directory). Without a display it
# starts a virtual one and says so.
set -euo pipefail
here=$(pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
(cd "$root" && scripts/build.sh build-run -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF)

if [[ -z ${DISPLAY:-} ]]; then
  export DISPLAY=:77
  echo "No display found: starting a virtual display $DISPLAY (Xvfb, openbox, trayer)."
  echo "Look at it with a VNC viewer over x11vnc, or take a screenshot: import -display $DISPLAY -window root shot.png"
  Xvfb "$DISPLAY" -screen 0 1024x768x24 -noreset >/dev/null 2>&1 &
  sleep 1
  openbox >/dev/null 2>&1 &
  trayer --edge top --align right --widthtype pixel --width 100 --heighttype pixel --height 24 >/dev/null 2>&1 &
  sleep 1
fi
cd "$here"
exec "$root/build-run/src/app/chengyu-tasks"
