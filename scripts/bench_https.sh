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
dir=${1:-build-bench}
scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON -- https_bench >/dev/null
bench=$dir/bench/https_bench
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "== time per https visit: 1,000 visits each; libcurl in process, a new connection each"
echo "   (three runs of each, medians: the machine is shared, single runs are noisy)"
"$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_out="$tmp/results.json" --benchmark_out_format=json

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

echo
echo "== system calls of this process (strace -c, nginx not followed: 1,000 fetches minus none)"
calls() { # calls <loop option> <count>
  strace -c -o "$tmp/strace-$1-$2" "$bench" "--$1=$2" >/dev/null
  awk '$NF == "total" { print $4 }' "$tmp/strace-$1-$2"
}
per_fetch() { # per_fetch <loop option>
  local base loaded
  base=$(calls "$1" 0)
  loaded=$(calls "$1" 1000)
  awk -v a="$base" -v b="$loaded" 'BEGIN { printf "%.2f", (b - a) / 1000 }'
}
visit_calls=$(per_fetch visit-loop)
awk '$4 ~ /^[0-9]+$/ && $4 >= 1000 && $NF != "total" { printf "  %-12s %6.2f per visit\n", $NF, $4 / 1000 }' \
  "$tmp/strace-visit-loop-1000"
curl_calls=$(per_fetch curl-loop)
echo "  total        $visit_calls per visit, libcurl $curl_calls per fetch"

echo
status=0
verdict() { # verdict <ok: 1/0> <text>
  if [[ $1 == 1 ]]; then echo "  ok    $2"; else echo "  MISS  $2"; status=1; fi
}
visit=$(field "BM_HttpsVisit/iterations:1000_median" real_time)
visit_cpu=$(field "BM_HttpsVisit/iterations:1000_median" cpu_time)
libcurl=$(field "BM_LibcurlHttps/iterations:1000_median" real_time)
libcurl_cpu=$(field "BM_LibcurlHttps/iterations:1000_median" cpu_time)
printf "== 100-byte answer over TLS 1.3, wall (CPU): visit %.0f us (%.0f), libcurl %.0f us (%.0f)\n" \
  "$visit" "$visit_cpu" "$libcurl" "$libcurl_cpu"
awk -v v="$visit" -v vc="$visit_cpu" -v l="$libcurl" -v lc="$libcurl_cpu" 'BEGIN {
  printf "   ratio, wall (CPU): visit/libcurl %.2fx (%.2fx)\n", v / l, vc / lc }'
verdict "$(awk -v a="$visit" -v b="$libcurl" 'BEGIN { print (a <= 1.1 * b) }')" "median within 1.1x of libcurl"
growth=$(counter peak_rss_growth_KiB)
printf "== 1 GiB https answer: peak RSS growth %.0f KiB\n" "$growth"
verdict "$(awk -v g="$growth" 'BEGIN { print (g < 8192) }')" "peak RSS grows by less than 8 MiB"
echo "== system calls: $visit_calls per visit, libcurl $curl_calls per fetch"
verdict "$(awk -v v="$visit_calls" -v c="$curl_calls" 'BEGIN { print (v <= c) }')" \
  "no more system calls per visit than libcurl"
exit $status
