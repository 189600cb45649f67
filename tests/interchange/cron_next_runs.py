#!/usr/bin/python3
# cron_next_runs.py FIELDS ZONE FROM COUNT [WEEKDAYS]: the next COUNT runs after FROM (seconds
# since the epoch) of a five-field cron schedule read by croniter in the zone's wall-clock time,
# keeping only the days whose ISO weekday (1 Monday .. 7 Sunday, as `date +%u`) is one of
# WEEKDAYS ("1|5"; empty: all). Wall-clock times the zone skips are dropped. One number a line.
import sys
from datetime import datetime, timezone
from zoneinfo import ZoneInfo

from croniter import croniter

fields, zone_name, start, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
weekdays = {int(d) for d in sys.argv[5].split("|")} if len(sys.argv) > 5 and sys.argv[5] else None
zone = ZoneInfo(zone_name)
wall = datetime.fromtimestamp(start, timezone.utc).astimezone(zone).replace(tzinfo=None)
it = croniter(fields, wall)
found = 0
while found < count:
    run = it.get_next(datetime)
    if weekdays is not None and run.isoweekday() not in weekdays:
        continue
    aware = run.replace(tzinfo=zone)
    if aware.astimezone(timezone.utc).astimezone(zone).replace(tzinfo=None) != run:
        continue
    print(int(aware.timestamp()))
    found += 1
