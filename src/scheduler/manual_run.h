#pragma once

#include "core/clock.h"
#include "records/run_record.h"
#include "scheduler/run_times.h"
#include "scheduler/visit_limits.h"
#include "scheduler/visit_result.h"
#include "scheduler/visits_in_flight.h"

#include <QString>

#include <functional>
#include <list>
#include <memory>
#include <mutex>

class CancelSignal;

// Run now: one visit of a named task on a thread of its own, through the worker's visit path
// and with its log-view lines (the run line, then any failure line), recorded with trigger
// Manual. It never touches the register of last runs and does not care whether the scheduler
// runs. A run claims its task's name in the visits in flight for its whole length, so a task
// whose visit is in flight (a run now, or the scheduled worker's when the two share the
// registry) is refused; names are compared without regard to letter case.
//
// start(), abort() and shutdown() are called from one thread, the owner's (the UI thread).
class ManualRuns {
public:
    // Called on the UI thread (through the hand-over) when a run has ended and been recorded;
    // the name is free for the next run by then. Not called once the hand-over has closed.
    using Finished = std::function<void(const RunRecord &run)>;

    struct Setup {
        const Clock &clock;
        VisitFunction visit;
        RunRecorder *recorder = nullptr; // nullptr: nothing recorded
        Finished finished;
        const RunTimes *runTimes = &systemRunTimes();
        // Shared with the scheduled worker; nullptr: one of its own (its runs alone are one per name).
        std::shared_ptr<VisitsInFlight> visitsInFlight {};
        // Asked as each run begins, for the whole-visit limit. The visits' count limits are the
        // registry's: a run waits for a slot there (shared with the worker's parallel visits)
        // before its run line.
        std::function<VisitLimits()> visitLimits {};
    };

    enum class Start {
        Started,
        AlreadyRunning, // a visit of this name is in flight: refused, nothing happens
        Closed, // after abort()
    };

    explicit ManualRuns(Setup setup);
    // shutdown(): its owner has closed the hand-over first if a run may be waiting in it.
    ~ManualRuns();
    ManualRuns(const ManualRuns &) = delete;
    ManualRuns &operator=(const ManualRuns &) = delete;

    // Starts a run of the task; returns at once.
    Start start(const QString &name, const QString &address);

    // Whether a run now of the name is in progress. Any thread.
    bool isRunning(const QString &name) const;

    // At exit: cancels every visit in progress (a visit waiting on a silent server ends at
    // once) and refuses every later start. Returns at once. A run waiting in a hand-over to the
    // UI thread stays there until the hand-over closes.
    void abort();

    // abort(), then joins every run. On the UI thread, close the hand-over between the two, as
    // for Scheduler::shutdown(): a run waiting for this very thread would never be joined.
    void shutdown();

    // The message the window shows for AlreadyRunning.
    static QString refusalText(const QString &name);

private:
    struct Run;
    void runBody(Run &run);
    void joinEnded();

    const Setup m_setup;
    const std::shared_ptr<VisitsInFlight> m_visits;
    mutable std::mutex m_mutex;
    std::list<std::unique_ptr<Run>> m_runs; // guarded by m_mutex (the list; a Run's thread is the owner's)
    bool m_aborted = false; // guarded by m_mutex
};
