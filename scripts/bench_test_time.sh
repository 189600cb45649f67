#!/usr/bin/env bash
# scripts/bench_test_time.sh [limit-seconds]: runs scripts/test.sh as CI does, in a fresh clone of
# the committed HEAD (nothing built, no compiler cache), and reports its wall and CPU time with the
# load average. Goal: the whole run within the limit (default 1200 s, 20 minutes, on two cores);
# exits 1 when it is missed, and with test.sh's status when that fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
limit=${1:-1200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q "$root" "$work/clone"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
CCACHE_DISABLE=1 /usr/bin/time -f '%e %U %S' -o "$work/time" "$work/clone/scripts/test.sh" >"$work/test.log" 2>&1 ||
  status=$?
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
read -r wall user sys <"$work/time"
grep -E '^== |fuzzing:|tests passed|tests failed' "$work/test.log" || true
echo "scripts/test.sh: ${wall} s wall, $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') s CPU (limit ${limit} s wall)"
if ((status != 0)); then
  tail -n 40 "$work/test.log"
  echo "scripts/test.sh failed (status $status)"
  exit "$status"
fi
awk -v w="$wall" -v l="$limit" 'BEGIN { exit !(w <= l) }' || { echo "goal missed"; exit 1; }
echo "goal met"
