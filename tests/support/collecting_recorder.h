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

    QList<RunRecord> runs() const
    {
        std::lock_guard lock(m_mutex);
        return m_runs;
    }

private:
    mutable std::mutex m_mutex;
    QList<RunRecord> m_runs;
};
