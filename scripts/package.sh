#!/usr/bin/env bash
# scripts/package.sh [build-dir]: builds the program in release mode and makes the Debian
# package with CPack; prints the package's path. Install it with: apt-get install ./<file>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-package}
scripts/build.sh package --dir "$dir"
(cd "$dir" && cpack --config CPackConfig.cmake >/dev/null)
ls "$PWD/$dir"/chengyu-tasks_*.deb
