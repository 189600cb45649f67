#!/usr/bin/env bash
# The metrics' costs:
#   - one scrape of /metrics with 10,000 tasks that have run (bench/metrics_scrape_bench: connect,
#     GET, the whole answer over loopback). Goal: <= 50 ms (median of the repetitions).
#   - idle CPU of the headless service with metrics on and nobody scraping, beside the same
#     service with metrics off, side by side over the given time (default 120 s): 20 tasks tested
#     in every cycle, never due. Goal: the whole process's CPU with metrics <= 1.05x without.
# Usage: scripts/bench_metrics.sh [build-dir] [seconds]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_common.sh"
build=$(bench_tree "${1:-}")
seconds=${2:-120}
if [[ ! -x $build/bin/chengyu-tasks || ! -x $build/bench/metrics_scrape_bench ]]; then
  bench_build "$build" chengyu-tasks metrics_scrape_bench
fi

ok=1
echo "one scrape of /metrics with 10,000 tasks (goal <= 50 ms):"
"$build/bench/metrics_scrape_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null >"${TMPDIR:-/tmp}/bench_metrics.$$.csv"
scrape_ms=$(awk -F, '/Scrape.*_median"/ { print $3 }' "${TMPDIR:-/tmp}/bench_metrics.$$.csv")
rm -f "${TMPDIR:-/tmp}/bench_metrics.$$.csv"
[[ -n $scrape_ms ]] || { echo "the scrape benchmark gave no figure" >&2; exit 2; }
if ! awk -v t="$scrape_ms" 'BEGIN { printf "  median %.2f ms, %.2fx the goal: %s\n", t, t / 50, t <= 50 ? "met" : "MISSED"; exit !(t <= 50) }'; then
  ok=0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Twenty enabled tasks at an hour twelve hours away: tested in every cycle, never due.
hour=$(((10#$(date +%H) + 12) % 24))
for folder in off on; do
  mkdir -p "$work/$folder"
  {
    printf '\xef\xbb\xbf'
    for i in $(seq 20); do printf 'task%s|0,15,30,45|%s||||是|http://127.0.0.1:9/run?id=%s\r\n' "$i" "$hour" "$i"; done
  } >"$work/$folder/task.txt"
done
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

/usr/bin/python3 - "$build/bin/chengyu-tasks" "$work" "$seconds" "$port" <<'PY' || ok=0
import os, signal, subprocess, sys, time

program, work, seconds, port = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "NOTIFY_SOCKET", "WATCHDOG_USEC")}
env["XDG_CONFIG_HOME"] = os.path.join(work, "config")

def start(folder, extra):
    return subprocess.Popen([program, "--headless", "--dir", os.path.join(work, folder)] + extra, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def cpu_ns(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:
            pass  # a thread that ended counts in none
    return total

def wakeups(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass
    return total

off = start("off", [])
on = start("on", ["--metrics", f"127.0.0.1:{port}"])
time.sleep(5)  # past start-up and the first cycle
for p in (off, on):
    if p.poll() is not None:
        print("a service ended early", file=sys.stderr)
        sys.exit(2)
c0 = {p.pid: cpu_ns(p.pid) for p in (off, on)}
w0 = {p.pid: wakeups(p.pid) for p in (off, on)}
print(f"idle CPU, metrics off and on side by side for {seconds:.0f} s, nobody scraping ...")
time.sleep(seconds)
scale = 3600 / seconds
cpu = {p.pid: (cpu_ns(p.pid) - c0[p.pid]) / 1e6 * scale for p in (off, on)}
wake = {p.pid: (wakeups(p.pid) - w0[p.pid]) * scale for p in (off, on)}
for p in (off, on):
    p.send_signal(signal.SIGTERM)
    p.wait(10)
ratio = cpu[on.pid] / cpu[off.pid] if cpu[off.pid] > 0 else float("inf")
print(f"  metrics off: {cpu[off.pid]:.1f} ms CPU/h, {wake[off.pid]:.0f} wake-ups/h")
print(f"  metrics on:  {cpu[on.pid]:.1f} ms CPU/h, {wake[on.pid]:.0f} wake-ups/h")
met = ratio <= 1.05
print(f"  on/off {ratio:.2f}x (goal <= 1.05x): {'met' if met else 'MISSED'}")
sys.exit(0 if met else 1)
PY
[[ $ok == 1 ]]
