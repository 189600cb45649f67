#!/usr/bin/env bash
# scripts/bench_visit.sh [build-dir]: page visits against a local nginx, beside in-process
# libcurl making the same fetches (a fresh connection each) and a bare loop of socket calls, wall
# and CPU time of each; system calls per visit (strace -c); peak memory of a visit whose answer
# is 1 GiB. Prints the figures and ratios and checks the goals: faster than libcurl, within
# 1.5x of the bare loop (wall), about ten system calls per visit or fewer,
# peak RSS growth under 8 MiB. Exits non-zero when a goal is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-bench}
scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON -- visit_bench >/dev/null
bench=$dir/bench/visit_bench
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "== time per visit: 1,000 visits each; libcurl in process, a new connection each"
echo "   (three runs of each, medians: the machine is shared, single runs are noisy)"
"$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_out="$tmp/results.json" --benchmark_out_format=json

# real_time of one benchmark (microseconds per visit), from the JSON report.
real_time() {
  awk -v name="$1" '
    /"name":/ { current = $0; sub(/.*"name": "/, "", current); sub(/".*/, "", current) }
    /"real_time":/ && current == name { value = $0; sub(/.*"real_time": /, "", value); sub(/,.*/, "", value); print value; exit }
  ' "$tmp/results.json"
}
# cpu_time of one benchmark (microseconds per visit).
cpu_time() {
  awk -v name="$1" '
    /"name":/ { current = $0; sub(/.*"name": "/, "", current); sub(/".*/, "", current) }
    /"cpu_time":/ && current == name { value = $0; sub(/.*"cpu_time": /, "", value); sub(/,.*/, "", value); print value; exit }
  ' "$tmp/results.json"
}
counter() {
  awk -v key="\"$1\":" '$1 == key { value = $2; sub(/,.*/, "", value); print value; exit }' "$tmp/results.json"
}

echo
echo "== system calls per visit (strace -c: 1,000 visits minus none)"
calls() {
  strace -c -o "$tmp/strace-$1" "$bench" --visit-loop="$1" >/dev/null
  awk '$NF == "total" { print $4 }' "$tmp/strace-$1"
}
base=$(calls 0)
loaded=$(calls 1000)
awk '$4 ~ /^[0-9]+$/ && $4 >= 1000 && $NF != "total" { printf "  %-12s %6.2f per visit\n", $NF, $4 / 1000 }' "$tmp/strace-1000"
per_visit=$(awk -v a="$base" -v b="$loaded" 'BEGIN { printf "%.2f", (b - a) / 1000 }')
echo "  total        $per_visit per visit"

echo
status=0
verdict() { # verdict <ok: 1/0> <text>
  if [[ $1 == 1 ]]; then echo "  ok    $2"; else echo "  MISS  $2"; status=1; fi
}
for size in 0 1; do
  label=$([[ $size == 0 ]] && echo "100-byte answer" || echo "1 MiB answer")
  visit=$(real_time "BM_VisitPage/large:$size/iterations:1000_median")
  visit_cpu=$(cpu_time "BM_VisitPage/large:$size/iterations:1000_median")
  libcurl=$(real_time "BM_Libcurl/large:$size/iterations:1000_median")
  libcurl_cpu=$(cpu_time "BM_Libcurl/large:$size/iterations:1000_median")
  bare=$(real_time "BM_BareSocketLoop/large:$size/iterations:1000_median")
  bare_cpu=$(cpu_time "BM_BareSocketLoop/large:$size/iterations:1000_median")
  printf "== %s, wall (CPU): visit %.0f us (%.0f), libcurl %.0f us (%.0f), bare loop %.0f us (%.0f)\n" \
    "$label" "$visit" "$visit_cpu" "$libcurl" "$libcurl_cpu" "$bare" "$bare_cpu"
  awk -v v="$visit" -v vc="$visit_cpu" -v l="$libcurl" -v lc="$libcurl_cpu" -v b="$bare" -v bc="$bare_cpu" 'BEGIN {
    printf "   ratios, wall (CPU): visit/libcurl %.2fx (%.2fx), visit/bare loop %.2fx (%.2fx)\n", v / l, vc / lc, v / b, vc / bc }'
  verdict "$(awk -v a="$visit" -v b="$libcurl" 'BEGIN { print (a < b) }')" "faster than libcurl"
  verdict "$(awk -v a="$visit" -v b="$bare" 'BEGIN { print (a <= 1.5 * b) }')" "within 1.5x of the bare loop"
done
growth=$(counter peak_rss_growth_KiB)
printf "== 1 GiB answer: peak RSS growth %.0f KiB\n" "$growth"
verdict "$(awk -v g="$growth" 'BEGIN { print (g < 8192) }')" "peak RSS grows by less than 8 MiB"
echo "== system calls: $per_visit per visit"
verdict "$(awk -v c="$per_visit" 'BEGIN { print (c <= 10.5) }')" "about ten system calls per visit or fewer"
exit $status
