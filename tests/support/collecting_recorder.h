#pragma once

#include "records/run_record.h"

#include <QList>

#include <mutex>

// Stands in for the run store: keeps every record it is given, in order. Any thread.
class CollectingRecorder final : public RunRecorder {
public:
    void record(const RunRecord &run) override
    {
        std::lock_guard lock(m_mutex);
        m_runs.append(run);
    }

    // A list of its own, not one that shares the recorder's buffer: Qt's copy on write tests the
    // sharing with a relaxed load, so a writer that appends on another thread could move records
    // out of a buffer whose last reader has only just let go of it.
    QList<RunRecord> runs() const
    {
        std::lock_guard lock(m_mutex);
        QList<RunRecord> copy;
        copy.reserve(m_runs.size());
        for (const RunRecord &run : m_runs)
            copy.append(run);
        return copy;
    }

private:
    mutable std::mutex m_mutex;
    QList<RunRecord> m_runs;
};
