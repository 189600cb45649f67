#pragma once

#include "records/run_record.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>

// The recorder the scheduler's workers and run now write to: each run goes to the store at
// once, on the caller's thread, and is then handed to the owner's event loop (not waited
// for), where it may give an alert. The end of a polling cycle follows the same way, so it
// reaches the owner (the window, the headless service) after the runs that the cycle recorded.
class NotifyingRunRecorder final : public RunRecorder {
public:
    using Seen = std::function<void(const RunRecord &run)>;
    using CycleEnded = std::function<void()>;

    // store and context outlive every caller of record(); seen and cycleEnded run on context's
    // thread.
    NotifyingRunRecorder(RunRecorder &store, QObject *context, Seen seen, CycleEnded cycleEnded = {});

    void record(const RunRecord &run) override;
    // Called by the worker on its own thread after each cycle (WorkerSetup::cycleEnded); handed
    // on only when something was recorded since the last one.
    void cycleEnded();

private:
    RunRecorder &m_store;
    QPointer<QObject> m_context;
    Seen m_seen;
    CycleEnded m_cycleEnded;
    std::atomic<bool> m_recordedSinceCycleEnd {false}; // any thread
};
