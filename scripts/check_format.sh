#!/usr/bin/env bash
# scripts/check_format.sh: fails when a tracked C or C++ file (*.cpp, *.h, *.c) is not as clang-format
# writes it under .clang-format, naming the places. Mend with: clang-format -i <file>
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.c')
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "format check: the files above differ from clang-format's layout (clang-format -i <file>)" >&2
  exit 1
fi
echo "format check: ${#files[@]} files as clang-format writes them"
