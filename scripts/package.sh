#!/usr/bin/env bash
# scripts/package.sh [--cli] [build-dir]: builds the program in release mode and makes the Debian
# package with CPack; prints the package's path. Install it with: apt-get install ./<file>.deb
# With --cli: builds the command line alone and makes its own package, chengyu-tasks-cli (no
# window; what packaging/Dockerfile installs).
set -euo pipefail
cd "$(dirname "$0")/.."
cli=
if [[ ${1:-} == --cli ]]; then
  cli=1
  shift
fi
dir=${1:-build-package}
if [[ -n $cli ]]; then
  scripts/build.sh package --dir "$dir" -- chengyu-tasks chengyu-tasks-cli
  (cd "$dir" && cpack --config CPackConfig.cmake -D CHENGYU_PACKAGE=cli >/dev/null)
  ls "$PWD/$dir"/chengyu-tasks-cli_*.deb
else
  scripts/build.sh package --dir "$dir"
  (cd "$dir" && cpack --config CPackConfig.cmake >/dev/null)
  ls "$PWD/$dir"/chengyu-tasks_*.deb
fi
