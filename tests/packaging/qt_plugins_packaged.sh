#!/usr/bin/env bash
# Every Qt plugin the programs load comes from a Debian package that the .deb depends on.
#
#   qt_plugins_packaged.sh <folder of the programs> "<the package's Depends as configured>"
#
# Qt loads its plugins (the platform, the SQL driver, ...) at run time, so the shared-library
# dependencies that dpkg-shlibdeps finds never name their packages, and Debian only recommends
# some of them beside the Qt libraries: an install without recommends would then lack one. So the
# programs run as they do for real: the headless service, --visit, and the window (offscreen, and
# on a real X display when its tools are there); the plugins each maps are read from
# /proc/<pid>/maps, or from the dynamic loader's trace for --visit, which ends at once. Each
# plugin's package must be among the configured dependencies or the packages of the libraries the
# programs link (what shlibdeps adds). Exit 77 (skipped) without dpkg.
set -uo pipefail

bin=$(cd "$1" && pwd)
depends=$2
plugin_pattern='/[^ ]*/qt6/plugins/[^ ]*\.so'

command -v dpkg-query >/dev/null || { echo "dpkg is not installed"; exit 77; }

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  [[ $(type -t stop_virtual_display) == function ]] && stop_virtual_display
  trap - EXIT
  rm -rf "$work"
}
trap cleanup EXIT

# A folder of its own: a task file with no task, the settings and runs.db there.
mkdir -p "$work/folder" "$work/home"
printf '\xef\xbb\xbf' >"$work/folder/task.txt"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state

# The plugins a long-running program maps once its start is over, as "<name> <path>" lines in
# $work/loaded: read until the set has stayed the same for two seconds, after three seconds at
# least; then the program is stopped.
plugins_of_running() {
  local name=$1; shift
  (cd "$work/folder" && exec "$@" >"$work/$name.out" 2>&1) &
  local pid=$! seen='' now stable=0 ticks=0
  pids+=("$pid")
  while ((ticks < 120)); do
    sleep 0.5
    ticks=$((ticks + 1))
    if ! now=$(grep -o "$plugin_pattern" "/proc/$pid/maps" 2>/dev/null | sort -u); then
      echo "$name ended early:" >&2
      cat "$work/$name.out" >&2
      return 1
    fi
    if [[ $now == "$seen" ]]; then stable=$((stable + 1)); else stable=0; seen=$now; fi
    ((ticks >= 6 && stable >= 4)) && break
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [[ -z $seen ]] || printf '%s\n' "$seen" | sed "s|^|$name |" >>"$work/loaded"
}

: >"$work/loaded"
plugins_of_running headless "$bin/chengyu-tasks" --headless
plugins_of_running window-offscreen env QT_QPA_PLATFORM=offscreen "$bin/chengyu-tasks"
# --visit ends by itself: the dynamic loader names each library it opens.
(cd "$work/folder" && LD_DEBUG=files LD_DEBUG_OUTPUT="$work/visit" "$bin/chengyu-tasks" --visit http://127.0.0.1:9/ \
  >/dev/null 2>&1)
cat "$work"/visit.* 2>/dev/null | grep -o "file=$plugin_pattern" | sed 's/^file=//' | sort -u | sed 's/^/visit /' \
  >>"$work/loaded"
# On a real X display too, when its tools are there: the platform plugin a desktop loads.
source "$(dirname "$0")/../../scripts/virtual_display.sh"
if start_virtual_display >/dev/null 2>&1; then
  trap cleanup EXIT
  plugins_of_running window-x11 env -u QT_QPA_PLATFORM "$bin/chengyu-tasks"
else
  trap cleanup EXIT
  echo "no virtual X display: the window runs offscreen only"
fi
loaded=$(cat "$work/loaded")

# The candidate names of a file for dpkg: as given and resolved, with and without /usr (the
# merged /usr may list it under either).
candidates_of() {
  local path=$1 real
  real=$(readlink -f "$path")
  printf '%s\n' "$path" "$real" "${path#/usr}" "/usr$path" "${real#/usr}" "/usr$real"
}

# The package that ships a file.
package_of() {
  local candidates
  mapfile -t candidates < <(candidates_of "$1")
  # dpkg-query fails for the candidates it does not know; the one it knows is enough.
  { dpkg-query -S "${candidates[@]}" 2>/dev/null || true; } | head -1 | cut -d: -f1 | grep .
}

# The configured dependencies, every alternative counted, versions dropped.
allowed=$(printf '%s' "$depends" | tr ',|' '\n\n' | sed 's/(.*)//; s/^ *//; s/ *$//' | grep -v '^$')
# What shlibdeps adds: the packages of the libraries the programs link, asked of dpkg at once.
mapfile -t libraries < <(for program in chengyu-tasks chengyu-tasks-cli chengyu-tasks-window; do
  ldd "$bin/$program" | grep -o '/[^ ]*\.so[^ ]*'
done | sort -u | while read -r library; do candidates_of "$library"; done | sort -u)
allowed+=$'\n'$({ dpkg-query -S "${libraries[@]}" 2>/dev/null || true; } | cut -d: -f1 | sort -u)

status=0
if [[ -z $loaded ]] || ! grep -q sqldrivers <<<"$loaded"; then
  echo "no Qt plugin seen (the SQL driver at least is expected): the test itself is broken" >&2
  status=1
fi
while read -r who plugin; do
  [[ -n $plugin ]] || continue
  package=$(package_of "$plugin") || { echo "$who loads $plugin, which no package ships" >&2; status=1; continue; }
  if grep -qx "$package" <<<"$allowed"; then
    echo "$who: $plugin ($package): depended on"
  else
    echo "$who loads $plugin from $package, which the package does not depend on" >&2
    status=1
  fi
done <<<"$loaded"
exit $status
