#pragma once

#include "records/run_summary.h"
#include "scheduler/next_runs.h"

#include <QString>

class LastRunRegister;
class RunSummaryReader;

// The tooltip of a task table row: the next runs (display time) or "不会执行" with the reason,
// the last run (time, result, duration), and the last 24 hours (runs, failures, missed).
QString taskToolTipText(const NextRunsAnswer &next, const TaskRunSummary &summary);

// The tooltip of the task line now: its next 3 runs as the worker would make them (the line
// taken alone, with the stamp `stamps` holds for its name: a minute in which it has already run
// is not shown) and its summary from runs.db. `stamps` is read with lookupShared(), so the worker
// may store into it meanwhile.
QString taskToolTip(
    const QString &line, qint64 nowUtcMs, const RunSummaryReader &summaries, const LastRunRegister &stamps);
