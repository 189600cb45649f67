#!/usr/bin/env bash
# scripts/bench_visit.sh [build-dir]: page visits against a local nginx, beside in-process
# libcurl making the same fetches (a fresh connection each) and a bare loop of socket calls, wall
# and CPU time of each; system calls per visit (strace -c); peak memory of a visit whose answer
# is 1 GiB. Prints the figures and ratios and checks the goals: faster than libcurl, within
# 1.5x of the bare loop (wall), about ten system calls per visit or fewer,
# peak RSS growth under 8 MiB. Exits non-zero when a goal is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench_visit_common.sh
visit_bench_start "${1:-build-bench}" visit_bench

echo "== time per visit: 1,000 visits each; libcurl in process, a new connection each"
echo "   (three runs of each, medians: the machine is shared, single runs are noisy)"
run_timings

echo
echo "== system calls per visit (strace -c: 1,000 visits minus none)"
per_visit=$(per_fetch visit-loop)
list_calls_per_visit
echo "  total        $per_visit per visit"

echo
for size in 0 1; do
  label=$([[ $size == 0 ]] && echo "100-byte answer" || echo "1 MiB answer")
  visit=$(field "BM_VisitPage/large:$size/iterations:1000_median" real_time)
  visit_cpu=$(field "BM_VisitPage/large:$size/iterations:1000_median" cpu_time)
  libcurl=$(field "BM_Libcurl/large:$size/iterations:1000_median" real_time)
  libcurl_cpu=$(field "BM_Libcurl/large:$size/iterations:1000_median" cpu_time)
  bare=$(field "BM_BareSocketLoop/large:$size/iterations:1000_median" real_time)
  bare_cpu=$(field "BM_BareSocketLoop/large:$size/iterations:1000_median" cpu_time)
  printf "== %s, wall (CPU): visit %.0f us (%.0f), libcurl %.0f us (%.0f), bare loop %.0f us (%.0f)\n" \
    "$label" "$visit" "$visit_cpu" "$libcurl" "$libcurl_cpu" "$bare" "$bare_cpu"
  awk -v v="$visit" -v vc="$visit_cpu" -v l="$libcurl" -v lc="$libcurl_cpu" -v b="$bare" -v bc="$bare_cpu" 'BEGIN {
    printf "   ratios, wall (CPU): visit/libcurl %.2fx (%.2fx), visit/bare loop %.2fx (%.2fx)\n", v / l, vc / lc, v / b, vc / bc }'
  verdict "$(awk -v a="$visit" -v b="$libcurl" 'BEGIN { print (a < b) }')" "faster than libcurl"
  verdict "$(awk -v a="$visit" -v b="$bare" 'BEGIN { print (a <= 1.5 * b) }')" "within 1.5x of the bare loop"
done
check_peak_rss_growth "1 GiB answer"
echo "== system calls: $per_visit per visit"
verdict "$(awk -v c="$per_visit" 'BEGIN { print (c <= 10.5) }')" "about ten system calls per visit or fewer"
exit $status
