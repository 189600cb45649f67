#!/usr/bin/python3
# crontab_import_oracle.py PROGRAM [LINES] [SEED]: generated crontabs against Debian's croniter.
#
# Writes a crontab of LINES made-up lines (default 400): schedules of every form cron reads (lists,
# ranges, steps, month and weekday names, Sunday as 0 and 7, the @ words) with curl and wget
# commands, some of them lines that one task cannot hold (a month, both a day and a weekday, @reboot,
# @yearly). `PROGRAM --import crontab` takes it into an empty folder; then, in each time zone, the
# next runs `PROGRAM --next` gives for every imported task must be the runs croniter gives for the
# original line, every line that can be imported must be, and every other line must be refused;
# the tasks exported to a crontab (--export crontab) and imported again are the same task lines.
# Prints each disagreement and exits 1 on any; exits 77 (skipped) when croniter is missing.
import os
import random
import re
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timedelta, timezone

try:
    from croniter import croniter
except ImportError:
    print("python3-croniter is missing (scripts/setup.sh installs it); skipped")
    sys.exit(77)
from zoneinfo import ZoneInfo

RUNS = 30
ZONES = ["UTC", "Asia/Kolkata", "America/New_York"]
MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"]
WEEKDAYS = ["sun", "mon", "tue", "wed", "thu", "fri", "sat"]


def element(rng, low, high, names=None):
    """One element of a field: a value, a range, a stepped range or star; names where allowed."""

    def value(v):
        if names and rng.random() < 0.3:
            name = names[v - low] if v - low < len(names) else None
            if name:
                return rng.choice([name, name.upper(), name.capitalize()])
        return str(v)

    kind = rng.randrange(5)
    if kind == 0:
        return value(rng.randint(low, high))
    a = rng.randint(low, high)
    b = rng.randint(a, high)
    if kind == 1:
        return value(a) + "-" + value(b)
    if kind == 2:
        return value(a) + "-" + value(b) + "/" + str(rng.randint(1, max(1, high - low)))
    if kind == 3:
        return "*/" + str(rng.randint(1, max(1, (high - low) // 2)))
    return value(rng.randint(low, high))


def field(rng, low, high, names=None, star_chance=0.3):
    if rng.random() < star_chance:
        return "*"
    return ",".join(element(rng, low, high, names) for _ in range(rng.randint(1, 3)))


def values(text, low, high, names):
    """The values of a field as cron reads it (for the oracle's own judgement of a line)."""
    out = set()
    for part in text.split(","):
        rng, _, step = part.partition("/")
        step = int(step) if step else 1
        if rng == "*":
            a, b = low, high
        else:
            lo, _, hi = rng.partition("-")

            def num(t):
                t = t.lower()
                return names.index(t) + low if names and t in names else int(t)

            a = num(lo)
            b = num(hi) if hi else a
        out.update(range(a, b + 1, step))
    return out


def importable(fields):
    """Whether one task can hold the line: every month, and not both day and weekday restricting
    (a field that begins with "*" and holds every value restricts nothing)."""
    minute, hour, day, month, weekday = fields
    if values(month, 1, 12, MONTHS) != set(range(1, 13)):
        return False
    day_free = day.startswith("*") and values(day, 1, 31, None) == set(range(1, 32))
    week = {v % 7 for v in values(weekday, 0, 7, WEEKDAYS)}
    weekday_free = weekday.startswith("*") and week == set(range(7))
    return day_free or weekday_free


COMMANDS = [
    "curl -fsS {a}",
    "curl -s -o /dev/null --max-time 20 '{a}'",
    "/usr/bin/curl -L \"{a}\" >/dev/null 2>&1",
    "wget -q -O /dev/null {a}",
    "wget -qO- --timeout=10 {a} > /dev/null",
]


def make_crontab(rng, count):
    lines = ["SHELL=/bin/sh", "MAILTO=\"\""]
    expected = {}  # name -> (cron fields for croniter, importable)
    for n in range(count):
        name = "t%d" % n
        address = "http://127.0.0.1/%s?p=5\\%%25" % name
        roll = rng.random()
        if roll < 0.08:
            word = rng.choice(["@hourly", "@daily", "@midnight", "@weekly", "@monthly", "@yearly", "@annually", "@reboot"])
            schedule = word
            fields = {
                "@hourly": "0 * * * *",
                "@daily": "0 0 * * *",
                "@midnight": "0 0 * * *",
                "@weekly": "0 0 * * 0",
                "@monthly": "0 0 1 * *",
                "@yearly": "0 0 1 1 *",
                "@annually": "0 0 1 1 *",
                "@reboot": None,
            }[word]
            ok = fields is not None and importable(fields.split())
        else:
            month = "*" if rng.random() < 0.75 else rng.choice(["1-12", "jan-dec", "*/1", "3", "*/2", "jun-aug"])
            day = "*" if rng.random() < 0.6 else rng.choice(["*/1", field(rng, 1, 31, star_chance=0)])
            weekday = "*" if rng.random() < 0.5 else rng.choice(["*/1", "0-7", field(rng, 0, 7, WEEKDAYS, 0)])
            fields = " ".join([field(rng, 0, 59), field(rng, 0, 23), day, month, weekday])
            schedule = fields
            ok = importable(fields.split())
        lines.append("# " + name)
        lines.append(schedule + " " + rng.choice(COMMANDS).format(a=address))
        expected[name] = (fields, ok)
    return "\n".join(lines) + "\n", expected


def croniter_runs(fields, zone, start_minute, count):
    """The next runs of the cron line in the zone's wall-clock time from the minute holding
    start_minute (UTC seconds), as seconds since the epoch; wall times the zone skips dropped,
    a repeated wall time taken once (at its first instant)."""
    tz = ZoneInfo(zone)
    wall = datetime.fromtimestamp(start_minute, timezone.utc).astimezone(tz).replace(tzinfo=None)
    it = croniter(fields, wall - timedelta(seconds=1))
    runs = []
    while len(runs) < count:
        run = it.get_next(datetime)
        aware = run.replace(tzinfo=tz, fold=0)
        if aware.astimezone(timezone.utc).astimezone(tz).replace(tzinfo=None) != run:
            continue
        runs.append(int(aware.timestamp()))
    return runs


def run_program(program, args, folder, zone, stdin=None):
    env = dict(os.environ, TZ=zone, XDG_CONFIG_HOME=os.path.join(folder, "config"))
    env.pop("DISPLAY", None)
    return subprocess.run([program] + args, cwd=folder, env=env, capture_output=True, text=True, input=stdin, timeout=120)


def main():
    program = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 400
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 20261218
    rng = random.Random(seed)
    crontab, expected = make_crontab(rng, count)
    problems = []
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "my.cron"), "w") as f:
            f.write(crontab)
        result = run_program(program, ["--import", "crontab", "my.cron"], folder, "UTC")
        if result.returncode not in (0, 1):
            print("--import failed with exit code %d: %s" % (result.returncode, result.stderr))
            return 1
        imported = {line.split("|", 1)[0] for line in result.stdout.splitlines()}
        crontab_lines = crontab.splitlines()
        refused = {}
        for line in result.stderr.splitlines():
            m = re.match(r"^第(\d+)行：(.*)$", line)
            if not m:
                problems.append("unexpected line on standard error: " + line)
                continue
            number = int(m.group(1))
            name = crontab_lines[number - 2][2:] if number >= 2 and crontab_lines[number - 2].startswith("# ") else "?"
            refused[name] = m.group(2)
        any_refused = bool(refused)
        if (result.returncode == 1) != any_refused:
            problems.append("exit code %d with %d lines refused" % (result.returncode, len(refused)))
        for name, (fields, ok) in expected.items():
            if ok and name not in imported:
                problems.append("%s (%s) not imported: %s" % (name, fields, refused.get(name, "not listed")))
            if not ok and name not in refused:
                problems.append("%s (%s) imported, though one task cannot hold it" % (name, fields))
        for zone in ZONES:
            for attempt in range(3):
                before = int(time.time()) // 60 * 60
                listing = run_program(program, ["--next", str(RUNS)], folder, zone)
                after = int(time.time()) // 60 * 60
                if before == after:
                    break
            ours = {}
            for line in listing.stdout.splitlines():
                name, when = line.split("\t")[:2]
                if when == "never":
                    ours.setdefault(name, [])
                    continue
                ours.setdefault(name, []).append(int(datetime.fromisoformat(when).timestamp()))
            for name in sorted(imported, key=lambda n: int(n[1:])):
                fields, _ = expected[name]
                theirs = croniter_runs(fields, zone, before, RUNS)
                if ours.get(name) != theirs:
                    show = lambda runs: ", ".join(
                        datetime.fromtimestamp(r, ZoneInfo(zone)).strftime("%Y-%m-%d %H:%M %a") for r in (runs or [])[:5])
                    problems.append("%s '%s' in %s:\n    ours:     %s\n    croniter: %s" % (
                        name, fields, zone, show(ours.get(name)), show(theirs)))
        # The imported tasks exported to a crontab and imported again are the same task lines.
        exported = run_program(program, ["--export", "crontab", "--out", "exported"], folder, "UTC")
        os.mkdir(os.path.join(folder, "again"))
        again = run_program(program, ["--import", "crontab", "exported/chengyu-tasks.crontab", "--dir", "again"],
                            folder, "UTC")
        if exported.returncode != 0 or again.returncode != 0:
            problems.append("export and import again: exit codes %d, %d: %s%s" % (
                exported.returncode, again.returncode, exported.stderr, again.stderr))
        else:
            with open(os.path.join(folder, "task.txt"), "rb") as first:
                with open(os.path.join(folder, "again", "task.txt"), "rb") as second:
                    if first.read() != second.read():
                        problems.append("export and import again gave other task lines")
    for problem in problems:
        print(problem)
    print("%d lines, %d imported, %d refused, %d disagreements" % (count, len(imported), len(refused), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
