# Sourced by the benchmark scripts, after `set -euo pipefail`: the project's root, the build
# folder, the build call, and the median function their awk programs share.

# The project's root, whatever the working directory.
bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# bench_tree [folder]: the tree a script measures, as an absolute path: the folder given (the
# script's first argument; relative to the root) or build-bench.
bench_tree() {
  local tree=${1:-build-bench}
  [[ $tree = /* ]] || tree=$bench_root/$tree
  printf '%s\n' "$tree"
}

# bench_build <tree> <targets...>: builds the targets in the tree with the bench preset (Release,
# benchmarks on), quietly.
bench_build() {
  local tree=$1
  shift
  "$bench_root/scripts/build.sh" bench --dir "$tree" -- "$@" >/dev/null
}

# An awk function for the scripts' awk programs: median(list, n) of list[1..n] (sorts list).
awk_median='
  function median(list, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && list[j - 1] > list[j]; j--) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
    return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
  }'
