#include "scheduler/manual_run.h"

#include "core/time_text.h"
#include "core/ui_handover.h"
#include "log/run_log.h"
#include "net/cancel_signal.h"
#include "scheduler/scheduler_worker.h"
#include "scheduler/task_run.h"

#include <pthread.h>

#include <optional>
#include <thread>

using namespace Qt::StringLiterals;

struct ManualRuns::Run {
    QString name;
    QString address;
    CancelSignal cancel;
    std::thread thread;
    VisitsInFlight::Claim claim; // the name is taken while it is held; guarded by m_mutex
    bool done = false; // the body has ended, the thread may be joined; guarded by m_mutex
};

ManualRuns::ManualRuns(Setup setup)
    : m_setup(std::move(setup)),
      m_visits(m_setup.visitsInFlight ? m_setup.visitsInFlight : std::make_shared<VisitsInFlight>())
{
}

ManualRuns::~ManualRuns()
{
    shutdown();
}

ManualRuns::Start ManualRuns::start(const QString &name, const QString &address)
{
    joinEnded();
    std::lock_guard lock(m_mutex);
    if (m_aborted)
        return Start::Closed;
    VisitsInFlight::Claim claim = m_visits->tryClaim(name);
    if (!claim)
        return Start::AlreadyRunning;
    auto run = std::make_unique<Run>();
    run->name = name;
    run->address = address;
    run->claim = std::move(claim);
    Run &started = *run;
    m_runs.push_back(std::move(run));
    try {
        // The body takes the mutex only at its end, so it waits for this start to return.
        started.thread = std::thread([this, &started] { runBody(started); });
    } catch (...) {
        m_runs.pop_back();
        throw;
    }
    return Start::Started;
}

void ManualRuns::runBody(Run &run)
{
    pthread_setname_np(pthread_self(), "manual run");
    std::optional<RunRecord> record;
    try {
        const QString stamp = minuteStamp(m_setup.clock.now());
        const VisitLimits limits = m_setup.visitLimits ? m_setup.visitLimits() : VisitLimits {};
        // Under the limits of parallel visits a run now takes a slot like any visit; without
        // limits one is there at once.
        const VisitsInFlight::Slot slot
            = m_visits->slotWhenFree(hostKeyOf(run.address), [&run] { return run.cancel.isCancelled(); });
        if (!slot)
            throw FetchCancelled();
        runOnUiThread([&] { ReportTaskRun(run.name, m_setup.clock); });
        const VisitedTask visited
            = visitTask(m_setup.visit, run.address, &run.cancel, m_setup.runTimes, limits.visitTimeLimitSeconds);
        record = makeRunRecord(run.name, run.address, RunRecord::Trigger::Manual, stamp, visited);
        if (m_setup.recorder != nullptr)
            recordRun(*m_setup.recorder, *record);
        if (!visited.errorLine.isEmpty())
            AppendLogLine(visited.errorLine);
    } catch (...) {
        // The window is closing: nobody is left to tell.
    }
    {
        std::lock_guard lock(m_mutex);
        run.claim.release();
    }
    if (record && m_setup.finished) {
        try {
            runOnUiThread([&] { m_setup.finished(*record); });
        } catch (...) {
        }
    }
    std::lock_guard lock(m_mutex);
    run.done = true;
}

void ManualRuns::joinEnded()
{
    std::list<std::unique_ptr<Run>> ended;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_runs.begin(); it != m_runs.end();) {
            const auto next = std::next(it);
            if ((*it)->done)
                ended.splice(ended.end(), m_runs, it);
            it = next;
        }
    }
    // Their bodies have ended: each join waits for no more than the thread's own return.
    for (const auto &run : ended)
        run->thread.join();
}

bool ManualRuns::isRunning(const QString &name) const
{
    std::lock_guard lock(m_mutex);
    for (const auto &run : m_runs) {
        if (run->claim && run->name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void ManualRuns::abort()
{
    std::lock_guard lock(m_mutex);
    m_aborted = true;
    for (const auto &run : m_runs)
        run->cancel.cancel();
    // A run waiting for a slot gives up.
    m_visits->wakeWaiters();
}

void ManualRuns::shutdown()
{
    abort();
    std::list<std::unique_ptr<Run>> runs;
    {
        std::lock_guard lock(m_mutex);
        runs.swap(m_runs);
    }
    for (const auto &run : runs)
        run->thread.join();
}

QString ManualRuns::refusalText(const QString &name)
{
    return u"任务“"_s + name + u"”正在执行，请等它结束后再试。"_s;
}
