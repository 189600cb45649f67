#include "engine/notifying_run_recorder.h"

#include <utility>

NotifyingRunRecorder::NotifyingRunRecorder(RunRecorder &store, QObject *context, Seen seen, CycleEnded cycleEnded)
    : m_store(store), m_context(context), m_seen(std::move(seen)), m_cycleEnded(std::move(cycleEnded))
{
}

void NotifyingRunRecorder::record(const RunRecord &run)
{
    m_store.record(run);
    m_recordedSinceCycleEnd.store(true, std::memory_order_relaxed);
    // Queued with the context: dropped when the owner has gone.
    QMetaObject::invokeMethod(
        m_context.data(), [this, run] { m_seen(run); }, Qt::QueuedConnection);
}

void NotifyingRunRecorder::cycleEnded()
{
    // Posted from the worker's thread to the same receiver as its runs: Qt delivers them in the
    // order posted, so the cycle's runs are seen first. A cycle after which nothing was recorded
    // has nothing to sum up: the idle worker posts nothing and wakes nobody.
    if (!m_recordedSinceCycleEnd.exchange(false, std::memory_order_relaxed))
        return;
    if (m_cycleEnded)
        QMetaObject::invokeMethod(
            m_context.data(), [this] { m_cycleEnded(); }, Qt::QueuedConnection);
}
