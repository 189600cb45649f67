#include "scheduler/scheduler_worker.h"

#include "core/app_error.h"
#include "core/time_text.h"
#include "core/ui_handover.h"
#include "log/run_log.h"
#include "log/trace_file.h"
#include "scheduler/due_rule.h"
#include "scheduler/missed_run_watch.h"
#include "scheduler/task_run.h"
#include "tasks/task_file.h"
#include "tasks/task_line.h"

#include <QScopeGuard>
#include <QStringList>

#include <algorithm>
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

bool runPollingCycle(
    const WorkerSetup &setup, const WorkerControl &control, const QStringList &st, MissedRunWatch *watch)
{
    const qsizetype count = st.size();
    qsizetype i = 0;
    if (watch != nullptr)
        watch->beginCycle();
    // The lines tested so far; the watch is told on every way out but the exit's.
    const auto cycleEnds = [&] {
        if (watch != nullptr && setup.recorder != nullptr)
            watch->endCycle(i, st, setup.lastRunStamps, *setup.recorder);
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
            if (setup.lastRunStamps.lookup(name) == minuteStamp(setup.clock.now()))
                continue;
            const QString stamp = minuteStamp(setup.clock.now());
            setup.lastRunStamps.store(name, stamp);
            // The whole register goes into this record; its text and bytes are kept by the register.
            if (isTraceEnabled()) {
                const LastRunRegister &stamps = setup.lastRunStamps;
                WriteTrace(prefix() + u"lasttimest:"_s + name, {stamps.text(), stamps.encodedText()});
            }

            // One visit of a task at a time: a run now of it goes first; an exit ends the wait.
            VisitsInFlight::Claim claim;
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
            const VisitedTask visited = visitTask(setup.visit, address, &control.cancelSignal(), times);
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

    for (int num = 1; num <= setup.cycleLimit; ++num) {
        if (control.isAborted())
            return;
        try {
            if (num > 1 && !control.waitForNextCycle(id, setup.wait))
                return;
            trace([num] { return u"当前循环num:"_s + QString::number(num); });
            if (setup.cycleBegins)
                setup.cycleBegins();
            if (!runPollingCycle(setup, control, st, watch ? &*watch : nullptr))
                return;
        } catch (...) {
            reportCycleError(currentErrorMessage());
        }
        if (setup.cycleEnded)
            setup.cycleEnded();
    }
}
