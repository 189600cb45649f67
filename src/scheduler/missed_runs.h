#pragma once

#include "scheduler/next_runs.h"

#include <QList>
#include <QString>
#include <QStringList>

class LastRunRegister;

// The minutes a worker that was not testing (the machine slept, a cycle ran long behind slow
// visits, the clock jumped) would have run tasks in: every minute strictly after the minute of
// the last test and strictly before the current minute in which the worker, testing it, would
// have run the task, by the same rules as nextRunsOfAll (shared names, lines that raise, the
// stamps as they stood at the last test, local minutes that do not exist or come twice). Nothing
// is run or recorded here.

// The missed minutes of one task line.
struct MissedTask {
    qsizetype line = 0; // its index in the task lines
    QString name;
    qint64 count = 0; // every missed minute in the scanned stretch
    QList<PlannedRun> minutes; // the first of them, in order, at most the list limit
    PlannedRun last; // the last of them, also when the list stopped before it
};

struct MissedRunScan {
    QList<MissedTask> tasks; // the lines with missed minutes, in line order
    qint64 total = 0; // missed minutes over every line
    // The stretch scanned, as instants: [fromUtcMs, toUtcMs), whole minutes.
    qint64 fromUtcMs = 0;
    qint64 toUtcMs = 0;
    // The gap was longer than kMissedScanDays: only its last kMissedScanDays were scanned.
    bool cutShort = false;
};

inline constexpr int kMissedScanDays = 31;

// The missed minutes between `lastTestedUtcMs` (an instant in the last minute the worker tested)
// and `nowUtcMs` (an instant in the current minute). `stamps` (may be null) is the worker's
// register as it stood after the last test. Lists at most `listLimit` minutes per line.
MissedRunScan scanMissedRuns(const QStringList &lines, qint64 lastTestedUtcMs, qint64 nowUtcMs,
    const LastRunRegister *stamps = nullptr, int listLimit = 60);
