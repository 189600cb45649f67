#pragma once

#include "records/run_record.h"

class TaskMetrics;

// The recorder the workers write to while metrics are on: each run goes on to the recorder it
// wraps (the store, or the alerting recorder over it), then bumps the metrics' counters. Both
// outlive every caller of record().
class CountingRunRecorder final : public RunRecorder {
public:
    CountingRunRecorder(RunRecorder &next, TaskMetrics &metrics) : m_next(next), m_metrics(metrics) { }

    void record(const RunRecord &run) override;

private:
    RunRecorder &m_next;
    TaskMetrics &m_metrics;
};
