#include "scheduler/task_run.h"

#include "core/app_error.h"
#include "net/http_address.h"
#include "net/visit_time_limit.h"
#include "records/run_texts.h"
#include "scheduler/run_times.h"

using namespace Qt::StringLiterals;

VisitedTask visitTask(const VisitFunction &visit, const QString &address, const CancelSignal *cancel,
    const RunTimes *times, int timeLimitSeconds)
{
    VisitedTask visited;
    qint64 steadyStart = 0;
    if (times != nullptr) {
        visited.startedUtcMs = times->utcMs();
        steadyStart = times->steadyMs();
    }
    try {
        const VisitTimeLimit limit(timeLimitSeconds);
        visited.result = visit(address, cancel);
    } catch (...) {
        visited.errorLine = kVisitErrorHead + currentErrorMessage();
        visited.result = VisitResult();
        visited.result.outcome = RunRecord::Outcome::NetworkFailure;
        visited.result.failureLine = visited.errorLine;
    }
    if (times != nullptr)
        visited.durationMs = times->steadyMs() - steadyStart;
    return visited;
}

RunRecord makeRunRecord(const QString &name, const QString &address, RunRecord::Trigger trigger,
    const QString &plannedMinute, const VisitedTask &visited)
{
    const VisitResult &result = visited.result;
    return RunRecord {
        .taskName = name,
        .trigger = trigger,
        .plannedMinute = plannedMinute,
        .startedUtcMs = visited.startedUtcMs,
        .durationMs = visited.durationMs,
        .outcome = result.outcome,
        .statusCode = result.statusCode,
        .statusLine = result.statusLine,
        .bytesReceived = result.bodyBytes,
        .redirects = result.redirects,
        .finalAddress = result.finalAddress.isEmpty() ? maskedAddress(address) : result.finalAddress,
        .message = result.failureLine,
        .missedInGap = 0,
        .lastMissedMinute = {},
    };
}

void recordRun(RunRecorder &recorder, const RunRecord &run)
{
    try {
        recorder.record(run);
    } catch (...) {
        // A fault in the records never touches a run or the log view.
    }
}
