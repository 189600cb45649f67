#!/usr/bin/env bash
# scripts/tidy.sh [base]: runs clang-tidy (.clang-tidy) on the C and C++ files of src/ that the
# change since <base> touches (default: the commit main branched from, or HEAD~1 on main), with the
# compile commands of the tests tree (build/, made by scripts/build.sh tests). Exits non-zero when
# clang-tidy reports anything. Kept out of scripts/test.sh: it takes minutes over a large change.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-$(git merge-base HEAD main 2>/dev/null || true)}
[[ -z $base || $base == "$(git rev-parse HEAD)" ]] && base=HEAD~1
[[ -f build/compile_commands.json ]] || scripts/build.sh tests
mapfile -t files < <(git diff --name-only --diff-filter=AMR "$base" -- 'src/*.cpp' 'src/*.c')
if ((${#files[@]} == 0)); then
  echo "tidy: no source file of src/ changed since $base"
  exit 0
fi
echo "tidy: ${#files[@]} files changed since $(git rev-parse --short "$base")"
status=0
for file in "${files[@]}"; do
  clang-tidy --quiet -p build "$file" 2>/dev/null || status=1
done
exit "$status"
