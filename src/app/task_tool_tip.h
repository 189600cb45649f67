#pragma once

#include "records/run_summary.h"
#include "scheduler/next_runs.h"

#include <QString>

class RunSummaryReader;

// The tooltip of a task table row: the next runs (display time) or "不会执行" with the reason,
// the last run (time, result, duration), and the last 24 hours (runs, failures, missed).
QString taskToolTipText(const NextRunsAnswer &next, const TaskRunSummary &summary);

// The tooltip of the task line now: its next 3 runs as the worker would make them (the line
// taken alone) and its summary from runs.db. The worker's register of last runs is not read:
// the worker changes it on its own thread without a lock. So in a minute in which the task has
// already run, that minute is still shown as its next run.
QString taskToolTip(const QString &line, qint64 nowUtcMs, const RunSummaryReader &summaries);
