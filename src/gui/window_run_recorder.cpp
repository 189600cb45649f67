#include "gui/window_run_recorder.h"

#include <utility>

WindowRunRecorder::WindowRunRecorder(RunRecorder &store, QObject *context, Seen seen)
    : m_store(store), m_context(context), m_seen(std::move(seen))
{
}

void WindowRunRecorder::record(const RunRecord &run)
{
    m_store.record(run);
    // Queued with the context: dropped when the window has gone.
    QMetaObject::invokeMethod(
        m_context.data(), [this, run] { m_seen(run); }, Qt::QueuedConnection);
}
