#!/usr/bin/env bash
# The one way this project gets a real X display without a screen: Xvfb -noreset, the openbox
# window manager and the trayer tray host, as the program meets them on a desktop. Used by
# run.sh, screenshot.sh, the window benchmarks and the end-to-end test.
#
# Sourced, by scripts:
#   source scripts/virtual_display.sh
#   start_virtual_display [WxHxD]     # exports DISPLAY
#   run_on_virtual_display program... # runs it to its end, returns its exit status
# start_virtual_display sets an EXIT trap that stops everything it started (and the program of
# run_on_virtual_display), and turns HUP, INT and TERM into an exit so that the trap runs then
# too. A script with its own EXIT trap sets it afterwards and calls stop_virtual_display in it.
#
# Run, around one command (ctest runs the end-to-end test so):
#   scripts/virtual_display.sh [--screen WxHxD] command [arguments...]
# exits with the command's status, or 77 when a tool is missing (ctest's "skipped").
#
# Xvfb needs -noreset (otherwise the next client cannot connect after the last one leaves);
# minimising needs a window manager, the tray icon a tray host started before the program.

virtual_display_pids=()
virtual_display_program=

stop_virtual_display() {
  local i
  if [[ -n $virtual_display_program ]]; then
    kill "$virtual_display_program" 2>/dev/null || true
    wait "$virtual_display_program" 2>/dev/null || true
    virtual_display_program=
  fi
  for ((i = ${#virtual_display_pids[@]} - 1; i >= 0; i--)); do
    kill "${virtual_display_pids[i]}" 2>/dev/null || true
  done
  for ((i = ${#virtual_display_pids[@]} - 1; i >= 0; i--)); do
    wait "${virtual_display_pids[i]}" 2>/dev/null || true
  done
  virtual_display_pids=()
}

start_virtual_display() {
  local screen=${1:-760x600x24} tool
  for tool in Xvfb openbox trayer xprop xdotool; do
    if ! command -v "$tool" >/dev/null; then
      echo "$tool is not installed (scripts/setup.sh installs it)" >&2
      return 77
    fi
  done
  trap stop_virtual_display EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # Xvfb picks a free display itself and writes its number once it accepts clients, so two
  # displays started at once never race for the same number.
  local number_file _
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "$screen" -noreset -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  virtual_display_pids+=($!)
  for _ in $(seq 200); do
    [[ -s $number_file ]] && break
    sleep 0.1
  done
  local number
  number=$(tr -dc 0-9 <"$number_file")
  rm -f "$number_file"
  if [[ -z $number ]]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=:$number
  openbox >/dev/null 2>&1 &
  virtual_display_pids+=($!)
  trayer --edge top --align right --widthtype pixel --width 60 --heighttype pixel --height 24 \
    --transparent false --tint 0xd0d0d0 >/dev/null 2>&1 &
  virtual_display_pids+=($!)
  # Both must own their selections before a program asks for a window manager or a tray.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
      xdotool search --class trayer >/dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 0.3
}

# In the background, so that a signal to the script is handled at once (a foreground command
# would delay the trap until it ends); the EXIT trap then stops the program too.
run_on_virtual_display() {
  "$@" &
  virtual_display_program=$!
  local status=0
  wait "$virtual_display_program" || status=$?
  virtual_display_program=
  return "$status"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -euo pipefail
  screen=1024x768x24
  if [[ ${1:-} == --screen ]]; then
    screen=$2
    shift 2
  fi
  (($# > 0)) || { echo "usage: $0 [--screen WxHxD] command [arguments...]" >&2; exit 2; }
  start_virtual_display "$screen" || exit $?
  run_on_virtual_display "$@"
fi
