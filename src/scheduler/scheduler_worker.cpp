#include "scheduler/scheduler_worker.h"

#include "core/app_error.h"
#include "core/time_text.h"
#include "core/ui_handover.h"
#include "log/run_log.h"
#include "log/trace_file.h"
#include "scheduler/due_rule.h"
#include "scheduler/missed_run_watch.h"
#include "scheduler/task_run.h"
#include "scheduler/visit_pool.h"
#include "tasks/task_file.h"
#include "tasks/task_line.h"

#include <QScopeGuard>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// A cycle error is reported in the log view; once the window is closing the hand-over fails
// and there is nobody left to tell.
void reportCycleError(const QString &message)
{
    try {
        AppendLogLine(u"产生错误"_s + message);
    } catch (...) {
    }
}

// Builds a trace text only while the trace switch is on. It is off in normal running, and a
// cycle that formats nothing touches far less code and memory after each 20 s sleep.
template<typename MakeText> void trace(MakeText makeText)
{
    if (isTraceEnabled())
        WriteTrace(makeText());
}

// Empty once the code units up to U+0020 are trimmed from both ends.
bool isBlankLine(QStringView line)
{
    return std::all_of(line.begin(), line.end(), [](QChar c) { return c.unicode() <= 0x20; });
}

} // namespace

namespace {

// The part of a due line's run that follows its stamp, on a pool thread: what the worker does
// itself between the run line and "任务结束" when it visits one task at a time.
struct PooledRun {
    const WorkerSetup *setup;
    qsizetype index;
    QString name;
    QString address;
    QString stamp;
    int timeLimitSeconds;
    VisitsInFlight::Claim claim;
};

void runPooled(PooledRun &run, const CancelSignal &cancel)
{
    const WorkerSetup &setup = *run.setup;
    const auto prefix = [&run] { return u"当前循环st.count,i:"_s + QString::number(run.index); };
    try {
        runOnUiThread([&] { ReportTaskRun(run.name, setup.clock); });
    } catch (...) {
        // As the worker reports a failed hand-over of its run line: the task is not visited.
        reportCycleError(currentErrorMessage());
        return;
    }
    trace([&] { return prefix() + u"开始执行任务"_s; });
    const RunTimes *times = setup.recorder != nullptr ? setup.runTimes : nullptr;
    const VisitedTask visited = visitTask(setup.visit, run.address, &cancel, times, run.timeLimitSeconds);
    if (setup.recorder != nullptr)
        recordRun(
            *setup.recorder, makeRunRecord(run.name, run.address, RunRecord::Trigger::Schedule, run.stamp, visited));
    if (!visited.errorLine.isEmpty()) {
        try {
            AppendLogLine(visited.errorLine);
        } catch (...) {
            // The window is closing: nobody is left to tell.
        }
    }
    trace([&] { return prefix() + u"任务结束"_s; });
}

// A stamped run that never started (the pool closed first, at a Stop or the exit): recorded as
// cancelled, so that its minute still has its row.
void recordNeverStarted(const PooledRun &run)
{
    if (run.setup->recorder == nullptr)
        return;
    VisitedTask never;
    never.result.outcome = RunRecord::Outcome::Cancelled;
    never.startedUtcMs = run.setup->runTimes->utcMs();
    recordRun(
        *run.setup->recorder, makeRunRecord(run.name, run.address, RunRecord::Trigger::Schedule, run.stamp, never));
}

} // namespace

bool runPollingCycle(const WorkerSetup &setup, const WorkerControl &control, const QStringList &st,
    MissedRunWatch *watch, const CycleVisits &visits)
{
    const qsizetype count = st.size();
    qsizetype i = 0;
    if (watch != nullptr && setup.recorder != nullptr)
        watch->beginCycle(st, setup.lastRunStamps, *setup.recorder);
    else
        watch = nullptr;
    // The lines tested so far; the watch is told on every way out but the exit's.
    const auto cycleEnds = [&] {
        if (watch != nullptr)
            watch->endCycle(i);
    };
    try {
        for (; i < count; ++i) {
            if (control.isAborted())
                return false;
            const auto prefix = [i] { return u"当前循环st.count,i:"_s + QString::number(i); };
            trace(prefix);
            const QString &line = st.at(i);
            if (isBlankLine(line))
                continue;
            if (!IsTaskDue(line, setup.clock))
                continue;

            // A hand-edited line may lack fields; a missing address is passed on empty, and the
            // visit reports it as a failed request like any other unusable address.
            const QStringList fields = SplitTaskLine(line);
            const QString name = fields.value(TaskField::kName);
            const QString address = fields.value(TaskField::kAddress);

            // Two clock readings on purpose, apart from the due check's own: the lookup compares
            // with one, the stamp stores the next. When the minute turns between them, the task
            // counts as run in the minute that has just begun and does not run again in it; one
            // shared reading would store the old minute and run the task a second time moments
            // later. The worker tests step a fake clock between the readings to hold this.
            const QString testedMinute = minuteStamp(setup.clock.now());
            if (setup.lastRunStamps.lookup(name) == testedMinute)
                continue;

            // Parallel visits: a task whose visit is still in flight (or waiting for a slot) is
            // not run a second time beside it; a later test in this minute may run it.
            VisitsInFlight::Claim claim;
            if (visits.pool != nullptr) {
                claim = setup.visitsInFlight->tryClaim(name);
                if (!claim) {
                    if (watch != nullptr)
                        watch->busy(i, name, testedMinute);
                    continue;
                }
            }

            const QString stamp = minuteStamp(setup.clock.now());
            setup.lastRunStamps.store(name, stamp);
            // The whole register goes into this record; its text and bytes are kept by the register.
            if (isTraceEnabled()) {
                const LastRunRegister &stamps = setup.lastRunStamps;
                WriteTrace(prefix() + u"lasttimest:"_s + name, {stamps.text(), stamps.encodedText()});
            }

            if (visits.pool != nullptr) {
                if (watch != nullptr)
                    watch->ran(name, stamp);
                auto run = std::make_shared<PooledRun>(
                    PooledRun {&setup, i, name, address, stamp, visits.timeLimitSeconds, std::move(claim)});
                visits.pool->submit(VisitPool::Job {
                    .hostKey = hostKeyOf(address),
                    .run = [run](const CancelSignal &cancel) { runPooled(*run, cancel); },
                    .dropped = [run] { recordNeverStarted(*run); },
                });
                continue;
            }

            // One visit of a task at a time: a run now of it goes first; an exit ends the wait.
            if (setup.visitsInFlight) {
                claim = setup.visitsInFlight->claimWhenFree(name, [&control] { return control.isAborted(); });
                if (!claim)
                    return false;
            }

            runOnUiThread([&] { ReportTaskRun(name, setup.clock); });

            trace([&] { return prefix() + u"开始执行任务"_s; });
            if (watch != nullptr)
                watch->beforeVisit(i);
            const RunTimes *times = setup.recorder != nullptr ? setup.runTimes : nullptr;
            const VisitedTask visited
                = visitTask(setup.visit, address, &control.cancelSignal(), times, visits.timeLimitSeconds);
            if (setup.recorder != nullptr)
                recordRun(*setup.recorder, makeRunRecord(name, address, RunRecord::Trigger::Schedule, stamp, visited));
            if (watch != nullptr)
                watch->afterVisit(i);
            if (!visited.errorLine.isEmpty())
                AppendLogLine(visited.errorLine);
            trace([&] { return prefix() + u"任务结束"_s; });
        }
    } catch (...) {
        cycleEnds();
        throw;
    }
    cycleEnds();
    return true;
}

void ReportTaskRun(const QString &name, const Clock &clock)
{
    AppendLogLine(u"执行任务:"_s + name + u",最后执行时间"_s + displayTime(clock.now()));
}

void SchedulerWorker(const WorkerSetup &setup, WorkerControl &control, std::uint64_t id)
{
    QStringList st;
    try {
        LoadTaskFile(st);
    } catch (...) {
        // Nobody is told: the window stays in its running state until Stop.
        return;
    }
    if (!control.waitForTurn(id))
        return;
    const auto turnEnds = qScopeGuard([&control] { control.endTurn(); });
    std::optional<MissedRunWatch> watch;
    if (setup.recorder != nullptr)
        watch.emplace(setup.clock, *setup.runTimes);

    const VisitLimits limits = setup.visitLimits ? setup.visitLimits() : VisitLimits {};
    CycleVisits visits {.pool = nullptr, .timeLimitSeconds = limits.visitTimeLimitSeconds};
    WorkerSetup pooledSetup = setup;
    std::optional<VisitPool> pool;
    // Run now shares the limits of this Start's visits; one at a time, it is not held back.
    if (setup.visitsInFlight)
        setup.visitsInFlight->setLimits(
            limits.parallel() ? limits.parallelVisits : 0, limits.parallel() ? limits.visitsPerHost : 0);
    if (limits.parallel()) {
        if (!pooledSetup.visitsInFlight) {
            pooledSetup.visitsInFlight = std::make_shared<VisitsInFlight>();
            pooledSetup.visitsInFlight->setLimits(limits.parallelVisits, limits.visitsPerHost);
        }
        pool.emplace(limits.parallelVisits, pooledSetup.visitsInFlight);
        visits.pool = &*pool;
    }
    const WorkerSetup &cycleSetup = pool ? pooledSetup : setup;
    // Leaving: the visits in flight are cancelled (a Stop with parallel visits ends them within
    // moments, as the exit does) before the turn goes to the next worker.
    const auto poolEnds = qScopeGuard([&pool] {
        if (pool)
            pool->close();
    });

    for (int num = 1; num <= setup.cycleLimit; ++num) {
        if (control.isAborted())
            return;
        try {
            if (num > 1 && !control.waitForNextCycle(id, setup.wait)) {
                if (pool)
                    pool->close();
                if (watch && !control.isAborted())
                    watch->finish();
                return;
            }
            trace([num] { return u"当前循环num:"_s + QString::number(num); });
            if (setup.cycleBegins)
                setup.cycleBegins();
            if (!runPollingCycle(cycleSetup, control, st, watch ? &*watch : nullptr, visits))
                return;
        } catch (...) {
            reportCycleError(currentErrorMessage());
        }
        if (setup.cycleEnded)
            setup.cycleEnded();
    }
}
