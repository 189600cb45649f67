#pragma once

#include "records/run_record.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class CountingRunRecorder;
class MetricsServer;
class TaskMetrics;

// The headless service's metrics, when an address is given (--metrics, or [metrics] listen of
// the settings file): the counters, the recorder that feeds them and the endpoint. Without an
// address it is nothing at all: the runs go to the recorder given, nothing listens, and the
// cycle hooks return at once.
class ServiceMetrics {
public:
    using Say = std::function<void(const QString &line)>;

    // Listens at once. An address that does not read or cannot be listened on is said through
    // `say` (standard error), and the service runs its tasks without metrics: Prometheus shows
    // the target down, and the tasks are not held hostage to a typo or a busy port.
    ServiceMetrics(const QString &listen, const Say &say);
    ~ServiceMetrics();
    ServiceMetrics(const ServiceMetrics &) = delete;
    ServiceMetrics &operator=(const ServiceMetrics &) = delete;

    bool enabled() const { return m_server != nullptr; }
    // The recorder the workers write to: `next` itself, or one that counts and hands on to it.
    // next outlives this object.
    RunRecorder *recorderOver(RunRecorder *next);
    // The worker's cycle hooks (its thread).
    void cycleBegins();
    void cycleEnded();
    // Counts the active and disabled lines of task.txt for the list a Start runs.
    void countTasks();

private:
    std::unique_ptr<TaskMetrics> m_metrics;
    std::unique_ptr<CountingRunRecorder> m_recorder;
    std::unique_ptr<MetricsServer> m_server;
    qint64 m_cycleBeganMs = 0; // the worker's thread only
};
