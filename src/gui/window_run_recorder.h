#pragma once

#include "records/run_record.h"

#include <QObject>
#include <QPointer>

#include <functional>

// The recorder the scheduler's workers and run now write to: each run goes to the store at
// once, on the caller's thread, and is then handed to the window's event loop (not waited
// for), where it may give an alert.
class WindowRunRecorder final : public RunRecorder {
public:
    using Seen = std::function<void(const RunRecord &run)>;

    // store and context outlive every caller of record(); seen runs on context's thread.
    WindowRunRecorder(RunRecorder &store, QObject *context, Seen seen);

    void record(const RunRecord &run) override;

private:
    RunRecorder &m_store;
    QPointer<QObject> m_context;
    Seen m_seen;
};
