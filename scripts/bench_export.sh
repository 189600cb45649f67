#!/usr/bin/env bash
# scripts/bench_export.sh [build-dir] [rounds] [other programs...]: --export of a 10,000-task file
# to systemd (20,000 unit files), crontab (one file) and Kubernetes (one file of 10,000 CronJobs).
#   - in-process (bench/export_bench.cpp), each into a fresh folder: median wall and CPU time of
#     `rounds` runs (default 5) of each target; goal <= 1 s wall;
#   - the program itself, `chengyu-tasks --export systemd --out <fresh folder>` (start, messages
#     on stdout included), then once more into the same folder (every file replaced), the rounds
#     interleaved with those of further programs given (an earlier build, say) in the same run:
#     median wall and CPU time (user + system, all threads); goal for ours into a fresh folder
#     <= 1 s wall.
# Builds export_bench and chengyu-tasks (Release) in the build dir (default build-bench). The
# machine's load average is printed: on a shared machine the wall time grows with it, the CPU
# time much less. Exits 1 when a goal is missed.
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
root=$bench_root
build=$(bench_tree "${1:-}")
rounds=${2:-5}
shift $(($# < 2 ? $# : 2))
bench_build "$build" export_bench chengyu-tasks
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# CSV: name,iterations,real_time,cpu_time,time_unit,...; one line per benchmark and round.
status=0
"$build/bench/export_bench" --benchmark_repetitions="$rounds" --benchmark_format=csv 2>/dev/null |
  awk -F, "$awk_median"'
    /^"BM_Export_/ && $1 !~ /_(mean|median|stddev|cv)"$/ {
      gsub(/"/, "", $1)
      split($1, part, "[_/]")
      n = ++count[part[3]]
      times[part[3], n] = $3
      cpus[part[3], n] = $4
    }
    END {
      ok = 1; kinds = 0
      for (kind in count) {
        kinds++
        n = count[kind]
        for (i = 1; i <= n; i++) list[i] = times[kind, i]
        m = median(list, n)
        for (i = 1; i <= n; i++) list[i] = cpus[kind, i]
        c = median(list, n)
        met = m <= 1000
        ok = ok && met
        printf "in-process --export %-10s of 10,000 tasks: %8.1f ms wall, %8.1f ms CPU (goal <= 1000 ms wall): %s\n", kind, m, c, met ? "met" : "MISSED"
      }
      if (kinds != 3) { print "no results"; exit 1 }
      printf "(medians of %d rounds)\n", n
      exit ok ? 0 : 1
    }' || status=1

/usr/bin/python3 - "$rounds" "$build/bin/chengyu-tasks" "$@" <<'PY' || status=1
import os, resource, shutil, statistics, subprocess, sys, tempfile, time

rounds, programs = int(sys.argv[1]), sys.argv[2:]
work = tempfile.mkdtemp()
try:
    # The task file of bench/export_bench.cpp.
    minutes = ["0", "0,30", "5,20,35,50", "0,10,20,30,40,50", "15"]
    hours = ["", "8", "8,12,18", "0,6,12,18"]
    weekdays = ["", "1,2,3,4,5", "6,7"]
    days = ["", "", "1", "1,15"]
    with open(os.path.join(work, "task.txt"), "wb") as f:
        f.write(b"\xef\xbb\xbf")
        for i in range(10000):
            name = ("日报任务" if i % 2 else "report-") + str(i)
            fields = [name, minutes[i % 5], hours[i % 4], weekdays[i % 3], days[i % 4], "", "是",
                      f"http://10.0.0.5/job.php?id={i}&x=%20"]
            f.write(("|".join(fields) + "\r\n").encode())

    def run(program, out):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        begin = time.monotonic()
        code = subprocess.run([program, "--export", "systemd", "--dir", work, "--out", out],
                              stdout=subprocess.DEVNULL).returncode
        wall = time.monotonic() - begin
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if code != 0:
            sys.exit(f"{program} --export systemd: exit code {code}")
        if len(os.listdir(out)) != 20000:
            sys.exit(f"{program} --export systemd: {len(os.listdir(out))} files, not 20,000")
        cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
        return wall * 1000, cpu * 1000

    figures = {(p, case): [] for p in programs for case in ("fresh", "replace")}
    for _ in range(rounds):
        for index, program in enumerate(programs):
            out = os.path.join(work, f"out{index}")
            shutil.rmtree(out, ignore_errors=True)
            figures[program, "fresh"].append(run(program, out))
            figures[program, "replace"].append(run(program, out))
    ok = True
    for program in programs:
        for case, words in (("fresh", "into a fresh folder"), ("replace", "replacing every file")):
            wall = statistics.median(f[0] for f in figures[program, case])
            cpu = statistics.median(f[1] for f in figures[program, case])
            line = f"{program} --export systemd, 10,000 tasks {words}: {wall:8.1f} ms wall, {cpu:8.1f} ms CPU"
            if program == programs[0] and case == "fresh":
                met = wall <= 1000
                ok = ok and met
                line += f" (goal <= 1000 ms wall): {'met' if met else 'MISSED'}"
            print(line)
    print(f"(medians of {rounds} interleaved rounds; load average now {os.getloadavg()[0]:.1f})")
    sys.exit(0 if ok else 1)
finally:
    shutil.rmtree(work)
PY
exit "$status"
