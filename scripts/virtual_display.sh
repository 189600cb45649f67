# Sourced by scripts that need a real X display without a screen:
#   source scripts/virtual_display.sh
#   start_virtual_display [WxHxD]   # exports DISPLAY; Xvfb -noreset, openbox, trayer
#   ...                             # everything started is stopped when the script exits
# Xvfb needs -noreset (otherwise the next client cannot connect after the last one leaves);
# minimising needs a window manager, the tray icon a tray host started before the program.

virtual_display_pids=()

stop_virtual_display() {
  local i
  for ((i = ${#virtual_display_pids[@]} - 1; i >= 0; i--)); do
    kill "${virtual_display_pids[i]}" 2>/dev/null || true
  done
  for ((i = ${#virtual_display_pids[@]} - 1; i >= 0; i--)); do
    wait "${virtual_display_pids[i]}" 2>/dev/null || true
  done
  virtual_display_pids=()
}

start_virtual_display() {
  local screen=${1:-760x600x24} n=90
  while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
  export DISPLAY=:$n
  trap stop_virtual_display EXIT
  Xvfb "$DISPLAY" -screen 0 "$screen" -noreset -nolisten tcp >/dev/null 2>&1 &
  virtual_display_pids+=($!)
  local _
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start on $DISPLAY" >&2; return 1; }
  openbox >/dev/null 2>&1 &
  virtual_display_pids+=($!)
  trayer --edge top --align right --widthtype pixel --width 60 --heighttype pixel --height 24 \
    --transparent false --tint 0xd0d0d0 >/dev/null 2>&1 &
  virtual_display_pids+=($!)
  # Both must own their selections before a program asks for a window manager or a tray.
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
      xdotool search --class trayer >/dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 0.3
}
