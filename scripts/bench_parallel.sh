#!/usr/bin/env bash
# scripts/bench_parallel.sh [build-dir]: parallel visits against a slow server, beside curl.
# A loopback server (bench/slow_http_server: one epoll thread, every answer 200 ms after its
# request, on 127.0.0.1 to 127.0.0.50) and the headless service with [scheduler]
# parallelVisits=256 (visitsPerHost left at 6: 50 servers x 6 > 256) over a task file whose tasks
# (10,000) are all due in one minute, the minute after the next. In the same run, beside
# it, `curl --parallel --parallel-max 256` over the same addresses.
#   - wall: the service's first visit's start to its last visit's end (runs.db), against curl's
#     whole run; goal <= 1.2x;
#   - CPU per visit: the service's CPU from before the minute (idle, resident) to the last visit's
#     end (every thread: the worker, the visits, the run lines on stdout, the records), divided
#     by the visits, against curl's user + system time divided by its requests; goal <= 1.2x;
#   - memory: the service's peak resident set (VmHWM) less its idle resident set before the
#     minute; goal <= 64 MiB;
#   - every task visited with success, each visit started and ended inside its planned minute.
# The physical limit is tasks x 0.2 s / 256 (7.8 s for 10,000). Exits 1 when a goal is missed.
# Default build dir: build-bench (built Release when the programs are missing).
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
build=$(bench_tree "${1:-}")
hosts=50
paths=200
tasks=$((hosts * paths))
if [[ ! -x $build/bin/chengyu-tasks || ! -x $build/bench/slow_http_server ]]; then
  bench_build "$build" chengyu-tasks slow_http_server
fi
command -v curl >/dev/null || { echo "curl is missing" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing" >&2; exit 2; }
ulimit -n "$(ulimit -Hn)"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

port=$((20000 + RANDOM % 20000))
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$build/bench/slow_http_server" "$port" "$hosts" 400 200 >"$work/server.log" &
pids+=($!)
for _ in $(seq 50); do grep -q listening "$work/server.log" && break; sleep 0.1; done

# The minute the tasks are due in: the one after the next, at least 40 s away (start-up and the
# idle readings come first).
now=$(date +%s)
due=$(((now / 60 + 1) * 60))
((due - now >= 40)) || due=$((due + 60))
minute=$(date -d "@$due" +%-M)
hour=$(date -d "@$due" +%-H)
mkdir -p "$work/service" "$work/config/chengyu-tasks"
{
  printf '\xef\xbb\xbf'
  for i in $(seq 0 $((tasks - 1))); do
    printf 't%s|%s|%s||||是|http://127.0.0.%s:%s/t%s\r\n' "$i" "$minute" "$hour" $((1 + i % hosts)) "$port" $((i / hosts))
  done
} >"$work/service/task.txt"
printf '[scheduler]\nparallelVisits=256\n' >"$work/config/chengyu-tasks/chengyu-tasks.conf"

XDG_CONFIG_HOME=$work/config "$build/bin/chengyu-tasks" --headless --dir "$work/service" >"$work/service.log" 2>&1 &
service=$!
pids+=("$service")
sleep 10
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
idle_rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$service/status")
idle_ticks=$(cpu_ticks "$service")
echo "service idle: $((idle_rss / 1024)) MiB resident; tasks due at $(date -d "@$due" +%H:%M)"

# curl first, while the service waits for its minute (it is idle until then).
/usr/bin/time -o "$work/curl.time" -f '%e %U %S' curl --parallel --parallel-immediate --parallel-max 256 --no-progress-meter -s \
  -o /dev/null "http://127.0.0.[1-$hosts]:$port/t[0-$((paths - 1))]" >/dev/null 2>&1
curl_times=$(tail -1 "$work/curl.time")
echo "curl --parallel --parallel-immediate --parallel-max 256: $curl_times (wall user system, s)"
(( $(date +%s) < due )) || { echo "curl ran into the tasks' minute: too slow a machine for this run" >&2; exit 2; }

# The service's visits: wait for every row.
rows() { sqlite3 "file:$work/service/runs.db?mode=ro" 'SELECT count(*) FROM runs' 2>/dev/null || echo 0; }
deadline=$((due + 120))
while (( $(rows) < tasks && $(date +%s) < deadline )); do sleep 1; done
sleep 1
busy_ticks=$(cpu_ticks "$service")
peak_rss=$(awk '/^VmHWM/ { print $2 }' "/proc/$service/status")
kill -TERM "$service"
wait "$service" 2>/dev/null || true

sqlite3 "file:$work/service/runs.db?mode=ro" "
  SELECT count(*),
    sum(outcome = 0),
    sum(planned_minute = strftime('%Y-%m-%d-%H-%M', started_utc_ms / 1000, 'unixepoch', 'localtime')
        AND planned_minute = strftime('%Y-%m-%d-%H-%M', (started_utc_ms + duration_ms) / 1000, 'unixepoch', 'localtime')),
    max(started_utc_ms + duration_ms) - min(started_utc_ms)
  FROM runs WHERE \"trigger\" = 0" | tr '|' ' ' >"$work/result"
read -r count successes inside wall_ms <"$work/result"
read -r curl_wall curl_user curl_system <<<"$curl_times"
awk -v tasks="$tasks" -v count="$count" -v successes="$successes" -v inside="$inside" -v wall_ms="$wall_ms" \
  -v cwall="$curl_wall" -v cuser="$curl_user" -v csys="$curl_system" -v ticks="$ticks" \
  -v busy="$busy_ticks" -v idle="$idle_ticks" -v peak="$peak_rss" -v idle_rss="$idle_rss" '
  BEGIN {
    wall = wall_ms / 1000
    cpu = (busy - idle) / ticks
    ccpu = cuser + csys
    printf "service: %d runs, %d successes, %d inside their minute; wall %.2f s (limit %.2f s)\n",
      count, successes, inside, wall, tasks * 0.2 / 256
    printf "service CPU %.2f s = %.0f us per visit; curl CPU %.2f s = %.0f us per visit\n",
      cpu, cpu / tasks * 1e6, ccpu, ccpu / tasks * 1e6
    printf "memory: idle %.1f MiB, peak %.1f MiB, %.1f MiB above idle\n", idle_rss / 1024, peak / 1024, (peak - idle_rss) / 1024
    printf "ratio wall: %.2fx curl (goal <= 1.2x); %.2fx the physical limit\n", wall / cwall, wall / (tasks * 0.2 / 256)
    printf "ratio CPU per visit: %.2fx curl (goal <= 1.2x)\n", cpu / ccpu
    ok = count == tasks && successes == tasks && inside == tasks && wall <= 1.2 * cwall && cpu <= 1.2 * ccpu \
      && (peak - idle_rss) / 1024 <= 64
    printf "goals: %s\n", ok ? "met" : "MISSED"
    exit ok ? 0 : 1
  }'
