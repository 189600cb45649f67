# Sourced by the scripts that drive the real window (screenshots, benchmarks): finds (and builds)
# the program, starts it on the virtual display and finds its main window.

# program_to_show <root> <build-dir | program>: sets `program`. Builds first: by default in
# build-run, as run.sh does; in a given tree as that tree is configured.
program_to_show() {
  local root=$1 target=${2:-}
  if [[ -z $target ]]; then
    "$root/scripts/build.sh" run
    program=$root/build-run/bin/chengyu-tasks
  elif [[ -f $target && -x $target ]]; then
    program=$(cd "$(dirname "$target")" && pwd)/$(basename "$target")
  else
    [[ $target = /* ]] || target=$(pwd)/$target
    cmake --build "$target" -j "$(nproc)" --target chengyu-tasks
    program=$target/bin/chengyu-tasks
  fi
}

# wait_for_window <pid>: waits up to 10 s for the main window of process <pid>, then a second
# for it to settle; sets `window` (the X window). Fails when it does not appear.
wait_for_window() {
  window=
  for _ in $(seq 100); do
    window=$(xdotool search --all --onlyvisible --pid "$1" --name '澄屿定时执行计划任务' 2>/dev/null | head -n 1) &&
      [[ -n $window ]] && break
    sleep 0.1
  done
  [[ -n $window ]] || return 1
  sleep 1
}

# start_window <work-dir>: starts $program in <work-dir> and waits for its main window; sets
# `app` (the process) and `window` (the X window). Exits when the window does not appear.
start_window() {
  local work=$1
  cd "$work"
  "$program" >"$work/program.log" 2>&1 &
  app=$!
  wait_for_window "$app" || { echo "the window did not appear" >&2; cat "$work/program.log" >&2; exit 1; }
}
