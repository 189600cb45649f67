# shellcheck shell=bash disable=SC2034 # status is the sourcing script's
# Sourced by scripts/bench_visit.sh and scripts/bench_https.sh: what the two visit benchmarks
# share. Both run with `set -euo pipefail` from the project's root.

source scripts/bench_common.sh

# visit_bench_start <build-dir> <target>: builds the benchmark (Release) and sets bench (its
# path) and tmp (a folder removed on exit).
visit_bench_start() {
  local tree
  tree=$(bench_tree "$1")
  bench_build "$tree" "$2"
  bench=$tree/bench/$2
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
}

# Three runs of every benchmark, medians only, into $tmp/results.json (and the table on stdout).
run_timings() {
  "$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    --benchmark_out="$tmp/results.json" --benchmark_out_format=json
}

# One field (real_time, cpu_time) of one benchmark (microseconds per visit), from the JSON report.
field() {
  awk -v name="$1" -v key="\"$2\":" '
    /"name":/ { current = $0; sub(/.*"name": "/, "", current); sub(/".*/, "", current) }
    $1 == key && current == name { value = $2; sub(/,.*/, "", value); print value; exit }
  ' "$tmp/results.json"
}
counter() {
  awk -v key="\"$1\":" '$1 == key { value = $2; sub(/,.*/, "", value); print value; exit }' "$tmp/results.json"
}

# System calls of this process (strace -c, nginx not followed); the report stays in
# $tmp/strace-<loop option>-<count>.
calls() { # calls <loop option> <count>
  strace -c -o "$tmp/strace-$1-$2" "$bench" "--$1=$2" >/dev/null
  awk '$NF == "total" { print $4 }' "$tmp/strace-$1-$2"
}
per_fetch() { # per_fetch <loop option>: 1,000 fetches minus none
  local base loaded
  base=$(calls "$1" 0)
  loaded=$(calls "$1" 1000)
  awk -v a="$base" -v b="$loaded" 'BEGIN { printf "%.2f", (b - a) / 1000 }'
}
# The calls that the 1,000 visits of the visit loop made at least once each, per visit.
list_calls_per_visit() {
  awk '$4 ~ /^[0-9]+$/ && $4 >= 1000 && $NF != "total" { printf "  %-12s %6.2f per visit\n", $NF, $4 / 1000 }' \
    "$tmp/strace-visit-loop-1000"
}

# The exit status of the sourcing script: 1 once a goal is missed.
status=0
verdict() { # verdict <ok: 1/0> <text>
  if [[ $1 == 1 ]]; then echo "  ok    $2"; else echo "  MISS  $2"; status=1; fi
}

# The 1 GiB answer's peak RSS growth and its goal.
check_peak_rss_growth() { # check_peak_rss_growth <what was fetched>
  local growth
  growth=$(counter peak_rss_growth_KiB)
  printf "== %s: peak RSS growth %.0f KiB\n" "$1" "$growth"
  verdict "$(awk -v g="$growth" 'BEGIN { print (g < 8192) }')" "peak RSS grows by less than 8 MiB"
}
