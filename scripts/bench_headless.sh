#!/usr/bin/env bash
# scripts/bench_headless.sh [build-dir] [seconds]: the headless service's costs against its goals.
#   - start to first cycle: from the start of the process to READY=1 on a fake NOTIFY_SOCKET
#     (sent as the first cycle begins), median of 15 starts; goal <= 50 ms;
#   - idle resident memory (VmRSS) of a service whose 20 tasks are never due, after 5 s;
#     goal <= 15 MiB;
#   - idle CPU and wake-ups per hour over the given time (default 120 s) of its worker thread
#     ("scheduler") and of the whole process, beside the anchor (bench/idle_wait_anchor: a bare
#     thread doing the worker's 20 s waits) in the same window; goal as for the window's worker
#     (scripts/bench_scheduler_idle.sh): worker CPU <= 1.3x the anchor's, the same wake-ups, and
#     the rest of the process adds none;
#   - in that same window, side by side: two headless services, one with NOTIFY_SOCKET set to a
#     datagram socket this script reads (counting the watchdog pings) and one without, and the
#     window's worker thread: the real window (chengyu-tasks without arguments) on a virtual
#     display with Start pressed, each in its own folder over the same task file. The real
#     window rather than the worker in a test program: that is the worker exactly as the window
#     sets it up (its recorder, hand-over and log view), built and started as users run it.
#     Goal: each headless process, all its threads, no more CPU per hour than the window's
#     worker thread and no more wake-ups (one more in the window for the phase), and the
#     notifying one (WATCHDOG_USEC of 120 s) pings at the end of the first cycle half an interval
#     after its last ping (the window's time over 60 s, one more or less for the phase), and
#     costs at most 1.05x the CPU of the one without NOTIFY_SOCKET;
#   - --next 3 over 10,000 tasks: wall time, median of 7 runs; goal <= 100 ms.
# Also, in the idle window and without a goal: what one watchdog ping costs with the caches as
# cold as the worker finds them (bench/notify_ping_cost, beside a bare system call), and the
# pings' share of the notifying service's CPU (with minus without NOTIFY_SOCKET, per cycle).
# The headless services get no display. Exits 1 when a goal is missed. Default build dir: build-bench (built
# Release when the program is missing).
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
root=$bench_root
build=$(bench_tree "${1:-}")
seconds=${2:-120}
if [[ ! -x $build/bin/chengyu-tasks || ! -x $build/bench/idle_wait_anchor || ! -x $build/bench/notify_ping_cost ]]; then
  bench_build "$build" chengyu-tasks idle_wait_anchor notify_ping_cost
fi
program=$build/bin/chengyu-tasks
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

source "$root/scripts/virtual_display.sh"
source "$root/scripts/window_under_test.sh"
start_virtual_display 1024x768x24
work=$(mktemp -d)
window_pid=
cleanup() {
  if [[ -n $window_pid ]]; then kill "$window_pid" 2>/dev/null || true; wait "$window_pid" 2>/dev/null || true; fi
  rm -rf "$work"
  stop_virtual_display
}
trap cleanup EXIT

# Twenty enabled tasks, all at an hour twelve hours away: tested in every cycle, never due.
hour=$(((10#$(date +%H) + 12) % 24))
mkdir -p "$work/idle"
{
  printf '\xef\xbb\xbf'
  for i in $(seq 20); do printf 'task%s|0,15,30,45|%s||||是|http://127.0.0.1:9/run?id=%s\r\n' "$i" "$hour" "$i"; done
} >"$work/idle/task.txt"

# The same tasks for the headless service without a notify socket and for the window.
for folder in quiet window; do
  mkdir -p "$work/$folder"
  cp "$work/idle/task.txt" "$work/$folder/task.txt"
done
(cd "$work/window" && exec "$program" >"$work/window/program.log" 2>&1) &
window_pid=$!
wait_for_window "$window_pid" || { echo "the window did not appear" >&2; exit 2; }
# Start, as scripts/bench_scheduler_idle.sh presses it.
xdotool windowactivate --sync "$window" mousemove --window "$window" 474 278 click 1
sleep 2
grep -q scheduler /proc/"$window_pid"/task/*/comm || { echo "no worker thread in the window: did Start run?" >&2; exit 2; }

# Ten thousand tasks of every kind of list, for --next.
mkdir -p "$work/next"
{
  printf '\xef\xbb\xbf'
  for i in $(seq 10000); do
    case $((i % 5)) in
    0) printf 'n%s|%s|||||是|http://127.0.0.1/%s\r\n' "$i" $((i % 60)) "$i" ;;
    1) printf 'n%s|0,30|%s|1,2,3,4,5|||是|http://127.0.0.1/%s\r\n' "$i" $((i % 24)) "$i" ;;
    2) printf 'n%s|5|6||1,15||是|http://127.0.0.1/%s\r\n' "$i" "$i" ;;
    3) printf 'n%s|0|0|7|13||是|http://127.0.0.1/%s\r\n' "$i" "$i" ;;
    4) printf 'n%s|10|10||||否|http://127.0.0.1/%s\r\n' "$i" "$i" ;;
    esac
  done
} >"$work/next/task.txt"

/usr/bin/python3 - "$program" "$build/bench/idle_wait_anchor" "$work" "$seconds" "$window_pid" \
  "$build/bench/notify_ping_cost" <<'PY'
import os, signal, socket, statistics, subprocess, sys, threading, time

program, anchor_program, work, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
window_pid = int(sys.argv[5])
ping_cost_program = sys.argv[6]
ok = True
# A watchdog of two minutes: a ping at the end of the first cycle 60 s after the last one.
WATCHDOG_USEC = 120_000_000

def goal(text, met):
    global ok
    ok = ok and met
    print(f"  goal {text}: {'met' if met else 'MISSED'}")

def start_service(folder, notify_path):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID")}
    if notify_path is not None:
        env["NOTIFY_SOCKET"] = notify_path
        env["WATCHDOG_USEC"] = str(WATCHDOG_USEC)
    return subprocess.Popen([program, "--headless", "--dir", folder], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def stop(process):
    process.send_signal(signal.SIGTERM)
    process.wait(10)

# Start to first cycle.
notify_path = os.path.join(work, "notify.socket")
sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sock.bind(notify_path)
sock.settimeout(10)
times = []
for _ in range(15):
    begin = time.monotonic()
    service = start_service(os.path.join(work, "idle"), notify_path)
    while True:
        message = sock.recv(4096)
        if message == b"READY=1":
            times.append((time.monotonic() - begin) * 1000)
            break
    stop(service)
    try:
        while True:
            sock.settimeout(0.2)
            sock.recv(4096)
    except socket.timeout:
        sock.settimeout(10)
median = statistics.median(times)
print(f"start to first cycle: median {median:.1f} ms (min {min(times):.1f}, max {max(times):.1f})")
goal("<= 50 ms", median <= 50)

# Idle memory, CPU and wake-ups; the pings are read as systemd reads them, and timed.
pings = []
def read_pings():
    sock.settimeout(None)
    while True:
        message = sock.recv(4096)
        if message == b"WATCHDOG=1":
            pings.append(time.monotonic())
threading.Thread(target=read_pings, daemon=True).start()
service = start_service(os.path.join(work, "idle"), notify_path)
quiet = start_service(os.path.join(work, "quiet"), None)
anchor = subprocess.Popen([anchor_program])
time.sleep(5)

def status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0

rss = status(service.pid, "VmRSS")
print(f"idle resident memory: {rss / 1024:.1f} MiB")
goal("<= 15 MiB", rss <= 15 * 1024)

def snapshot(pid):
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                cpu = int(f.read().split()[0])
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            switches = status(f"{pid}/task/{tid}", "voluntary_ctxt_switches")
        except FileNotFoundError:
            continue
        threads[tid] = (name, cpu, switches)
    return threads

measured = (service.pid, quiet.pid, window_pid, anchor.pid)
# Three kinds of call, each after 10 s asleep, as many rounds as fit in the window.
ping_cost = subprocess.Popen([ping_cost_program, "10", str(max(1, int(seconds // 30) - 1))],
                             stdout=subprocess.PIPE, text=True)
before = {p: snapshot(p) for p in measured}
begin = time.monotonic()
print(f"measuring idle for {seconds:.0f} s ...")
time.sleep(seconds)
after = {p: snapshot(p) for p in measured}
end = time.monotonic()
scale = 3600 / seconds

def growth(pid, only=None):
    cpu = wakeups = 0
    for tid, (name, c, s) in after[pid].items():
        if only is not None and name != only:
            continue
        c0, s0 = before[pid].get(tid, (name, 0, 0))[1:]
        cpu += (c - c0) * scale / 1e6
        wakeups += (s - s0) * scale
    return cpu, wakeups

acpu, awake = growth(anchor.pid)
wcpu, wwake = growth(service.pid, "scheduler")
pcpu, pwake = growth(service.pid)
print(f"anchor (bare thread, 20 s waits): {acpu:.1f} ms CPU/h, {awake:.0f} wake-ups/h")
print(f"headless worker: {wcpu:.1f} ms CPU/h, {wwake:.0f} wake-ups/h; "
      f"whole process {pcpu:.1f} ms CPU/h, {pwake:.0f} wake-ups/h")
slack = scale * 1.01
goal("worker <= 1.3x anchor CPU, same wake-ups",
     wcpu <= 1.3 * acpu and abs(wwake - awake) <= slack)
goal("no wake-ups outside the worker", pwake - wwake <= slack)

# Side by side with the window's worker.
vcpu, vwake = growth(window_pid, "scheduler")
qcpu, qwake = growth(quiet.pid)
print(f"window's worker: {vcpu:.1f} ms CPU/h, {vwake:.0f} wake-ups/h")
for label, cpu, wake in (("with NOTIFY_SOCKET", pcpu, pwake), ("without", qcpu, qwake)):
    print(f"headless {label}, whole process: {cpu:.1f} ms CPU/h ({cpu / vcpu:.2f}x the window's worker), "
          f"{wake:.0f} wake-ups/h ({wake - vwake:+.0f})")
    goal(f"headless {label} <= the window's worker, CPU and wake-ups", cpu <= vcpu and wake - vwake <= slack)
print(f"ratio with/without NOTIFY_SOCKET: {pcpu / qcpu:.3f}x CPU")
goal("headless with NOTIFY_SOCKET <= 1.05x without, CPU", pcpu <= 1.05 * qcpu)
print(f"the pings' share: {(pcpu - qcpu) / (3600 / 20) * 1000:.1f} us CPU per cycle (with minus without NOTIFY_SOCKET)")
print(ping_cost.communicate()[0], end="")
sent = sum(1 for t in pings if begin <= t <= end)
half = WATCHDOG_USEC / 2e6
print(f"watchdog pings in the window: {sent}, half intervals of the window's time: {seconds / half:.1f}")
goal("one ping per half watchdog interval, at a cycle's end", abs(sent - seconds / half) <= 1)
stop(service)
stop(quiet)
anchor.kill()
anchor.wait()

# --next 3 over 10,000 tasks.
times = []
for _ in range(7):
    begin = time.monotonic()
    result = subprocess.run([program, "--next", "3", "--dir", os.path.join(work, "next")],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    times.append((time.monotonic() - begin) * 1000)
    if result.returncode != 0:
        print(result.stderr.decode(), file=sys.stderr)
        sys.exit(2)
lines = result.stdout.decode().count("\n")
median = statistics.median(times)
print(f"--next 3 over 10,000 tasks: median {median:.1f} ms wall ({lines} lines)")
goal("<= 100 ms", median <= 100)
sys.exit(0 if ok else 1)
PY
