#pragma once

#include "core/clock.h"
#include "scheduler/last_run_stamps.h"
#include "scheduler/run_times.h"
#include "scheduler/visit_limits.h"
#include "scheduler/visit_result.h"
#include "scheduler/visits_in_flight.h"
#include "scheduler/worker_control.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>

class MissedRunWatch;
class RunRecorder;
class VisitPool;

// What every worker works with. The program passes its process-wide register, the system
// clock and the real page visit; tests pass their own.
struct WorkerSetup {
    LastRunRegister &lastRunStamps;
    const Clock &clock;
    VisitFunction visit;
    // Between two cycles, counted from the end of the earlier one.
    std::chrono::milliseconds wait = std::chrono::seconds(20);
    int cycleLimit = 10'000'000;
    // Where every run and missed minute goes (see runPollingCycle, MissedRunWatch). nullptr:
    // nothing is recorded and no clock is read beyond the due rule's.
    RunRecorder *recorder = nullptr;
    // The UTC, steady and boot clocks of the records; tests pass their own.
    const RunTimes *runTimes = &systemRunTimes();
    // Told on the worker's thread, when set: as a cycle begins, and after a cycle has ended
    // (also one that ended in an error the worker reported). A service tells its manager
    // through them that it is ready and that its worker is not stuck.
    std::function<void()> cycleBegins {};
    std::function<void()> cycleEnded {};
    // Shared with run now, when set: each visit claims its task's name there, and a task whose
    // run now is in flight is visited once that has ended (see runPollingCycle). nullptr: no
    // claims, as where nothing else visits the tasks.
    std::shared_ptr<VisitsInFlight> visitsInFlight {};
    // Asked as each worker begins: how many visits may be in flight at once and how long one
    // may last. Unset: one at a time without a limit, the worker visiting each due task itself.
    std::function<VisitLimits()> visitLimits {};
};

// How one worker's cycles visit: itself, one task after another (no pool), or through a pool
// of visiting threads; and the whole-visit limit in seconds (0: none).
struct CycleVisits {
    VisitPool *pool = nullptr;
    int timeLimitSeconds = 0;
};

// The body of one worker thread: loads its own copy of task.txt as it is at this Start, waits
// for its turn (WorkerControl::waitForTurn: the worker of an earlier Start may still be in its
// cycle), then polls its copy in cycles, running each due task at most once per name and
// minute, until `control` tells worker `id` to leave or the cycles run out. A task file that
// cannot be loaded ends it silently; a later Start before its turn came ends it unseen.
void SchedulerWorker(const WorkerSetup &setup, WorkerControl &control, std::uint64_t id);

// One polling cycle over the worker's task lines: each due line whose name has not yet run in
// the current minute is stamped, reported and visited. An error outside the visit ends the
// cycle and is raised to the caller. Returns false when the process is exiting.
//
// With visits in flight, a stamped line's name is claimed there from before its run line until
// after its failure line. A run now of the task in flight holds the worker there until it ends
// (as a slow visit would): the scheduled run is not lost and its lines are the usual ones, later.
//
// With a recorder, each visit is recorded after its failure line (trigger Schedule, planned
// minute the stored stamp, the start on the UTC clock, the length on the steady clock); an
// error that left the visit is recorded before its "产生错误2" line, so that a closing window
// cannot lose the record. With a watch too (the worker makes one for a recorder), the minutes
// missed since the watch's previous test of each line are recorded as the cycle goes.
//
// With a pool, a due line is stamped and its visit handed to the pool, and the cycle goes on at
// once; the run line, the visit, its record, its failure line and its trace records follow on a
// pool thread, in that order for the task. A line whose name has a visit in flight (or waiting
// in the pool) is neither stamped nor run in that test; the watch records the minute as missed
// unless a later test in it runs the task.
bool runPollingCycle(const WorkerSetup &setup, const WorkerControl &control, const QStringList &st,
    MissedRunWatch *watch = nullptr, const CycleVisits &visits = {});

// The run line of a task, appended on the UI thread with the time read there.
void ReportTaskRun(const QString &name, const Clock &clock);
