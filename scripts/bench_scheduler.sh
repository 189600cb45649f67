#!/usr/bin/env bash
# scripts/bench_scheduler.sh [build-dir] [benchmark options...]: builds the scheduler
# benchmark (Release) and runs it: one polling cycle over 10,000 tasks, none due, and all due
# against nginx on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-bench}
shift || true
scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON -- scheduler_bench
QT_QPA_PLATFORM=offscreen "$dir/bench/scheduler_bench" "$@"
