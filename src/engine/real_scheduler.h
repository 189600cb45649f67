#pragma once

#include "scheduler/manual_run.h"
#include "scheduler/scheduler.h"
#include "scheduler/visits_in_flight.h"

#include <atomic>
#include <functional>
#include <memory>

class LastRunRegister;
class RunRecorder;

// The scheduler as the window and the headless service both run it: the real page visit with
// the https options of the settings file, the system clock, every run to the recorder, and the
// start and stop lines in the log view. The two programs differ only in where the log view's
// lines go (log/run_log.h), in the hooks around each cycle and in how they stop; every feature
// of the real scheduler is wired here once.
//
// Called from one thread, the owner's (the UI thread, or the service's main thread).
class RealScheduler {
public:
    struct Setup {
        std::atomic<bool> &runFlag;
        LastRunRegister &lastRunStamps;
        RunRecorder *recorder = nullptr; // nullptr: nothing recorded
        // Told on the worker's thread as each cycle begins and after it ends (see WorkerSetup).
        std::function<void()> cycleBegins {};
        std::function<void()> cycleEnded {};
        // Called on the UI thread when a run now has ended (see ManualRuns::Finished).
        ManualRuns::Finished manualRunFinished {};
    };

    explicit RealScheduler(Setup setup);
    ~RealScheduler();
    RealScheduler(const RealScheduler &) = delete;
    RealScheduler &operator=(const RealScheduler &) = delete;

    // Start: launches the worker, then writes "任务已开始!" and the time. Raises AppError, and
    // writes nothing, when another scheduler runs the folder's tasks.
    void start();
    // Stop: tells the worker to leave (not waited for), then writes "任务已停止!" and the time.
    void stop();

    // At exit: the worker and every run now told to leave and their visits cancelled; returns
    // at once. Close the hand-over to the UI thread between this and shutdown().
    void abort();
    // abort(), then joins the worker and every run now.
    void shutdown();

    // Run now of one task, with the same visit, clock and recorder.
    ManualRuns &manualRuns() { return m_manualRuns; }
    Scheduler &scheduler() { return m_scheduler; }

private:
    std::shared_ptr<VisitsInFlight> m_visitsInFlight;
    Scheduler m_scheduler;
    ManualRuns m_manualRuns;
};
