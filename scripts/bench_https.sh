#!/usr/bin/env bash
# scripts/bench_https.sh [build-dir]: https visits against a local nginx (TLS 1.3, an ECDSA P-256
# certificate), beside in-process libcurl making the same fetches with the same TLS settings (a
# fresh connection and a full handshake each), wall and CPU time of each; system calls per visit
# and per libcurl fetch (strace -c); peak memory of a visit whose https answer is 1 GiB. Prints
# the figures and ratios and checks the goals: a visit's median within 1.1x of libcurl's (wall),
# no more system calls per visit than libcurl, peak RSS growth under 8 MiB. Exits non-zero when
# a goal is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench_visit_common.sh
visit_bench_start "${1:-build-bench}" https_bench

echo "== time per https visit: 1,000 visits each; libcurl in process, a new connection each"
echo "   (three runs of each, medians: the machine is shared, single runs are noisy)"
run_timings

echo
echo "== system calls of this process (strace -c, nginx not followed: 1,000 fetches minus none)"
visit_calls=$(per_fetch visit-loop)
list_calls_per_visit
curl_calls=$(per_fetch curl-loop)
echo "  total        $visit_calls per visit, libcurl $curl_calls per fetch"

echo
visit=$(field "BM_HttpsVisit/iterations:1000_median" real_time)
visit_cpu=$(field "BM_HttpsVisit/iterations:1000_median" cpu_time)
libcurl=$(field "BM_LibcurlHttps/iterations:1000_median" real_time)
libcurl_cpu=$(field "BM_LibcurlHttps/iterations:1000_median" cpu_time)
printf "== 100-byte answer over TLS 1.3, wall (CPU): visit %.0f us (%.0f), libcurl %.0f us (%.0f)\n" \
  "$visit" "$visit_cpu" "$libcurl" "$libcurl_cpu"
awk -v v="$visit" -v vc="$visit_cpu" -v l="$libcurl" -v lc="$libcurl_cpu" 'BEGIN {
  printf "   ratio, wall (CPU): visit/libcurl %.2fx (%.2fx)\n", v / l, vc / lc }'
verdict "$(awk -v a="$visit" -v b="$libcurl" 'BEGIN { print (a <= 1.1 * b) }')" "median within 1.1x of libcurl"
check_peak_rss_growth "1 GiB https answer"
echo "== system calls: $visit_calls per visit, libcurl $curl_calls per fetch"
verdict "$(awk -v v="$visit_calls" -v c="$curl_calls" 'BEGIN { print (v <= c) }')" \
  "no more system calls per visit than libcurl"
exit $status
