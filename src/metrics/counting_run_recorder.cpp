#include "metrics/counting_run_recorder.h"

#include "metrics/task_metrics.h"

void CountingRunRecorder::record(const RunRecord &run)
{
    m_next.record(run);
    m_metrics.countRun(run);
}
