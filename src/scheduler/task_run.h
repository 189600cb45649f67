#pragma once

#include "records/run_record.h"
#include "scheduler/visit_result.h"

#include <QString>

class CancelSignal;
class RunTimes;

// One visit of a task as a run, shared by the worker and run now.
struct VisitedTask {
    VisitResult result;
    // "产生错误2" and the message of an error that left the visit, for the caller to append to the
    // log view after recording; empty when none left it.
    QString errorLine;
    qint64 startedUtcMs = 0;
    qint64 durationMs = 0;
};

// Visits the address; never raises. With `times` the visit is timed (the start on the UTC
// clock, the length on the steady clock); without, no clock is read. An error that leaves the
// visit counts as a network failure whose failure line is errorLine. A time limit above 0 ends
// the visit after that many seconds as a failure that says so (net/visit_time_limit.h).
VisitedTask visitTask(const VisitFunction &visit, const QString &address, const CancelSignal *cancel,
    const RunTimes *times, int timeLimitSeconds = 0);

// The record of a visited task; a visit that named no final address gets the task's, masked.
RunRecord makeRunRecord(const QString &name, const QString &address, RunRecord::Trigger trigger,
    const QString &plannedMinute, const VisitedTask &visited);

// Hands the record to the recorder; whatever the recorder raises stays there.
void recordRun(RunRecorder &recorder, const RunRecord &run);
