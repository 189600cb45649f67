#pragma once

#include "records/run_record.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class CountingRunRecorder;
class MetricsServer;
class TaskMetrics;

// The metrics of the headless service or the window, when an address is given (--metrics, or
// [metrics] listen of the settings file, read as the program starts): the counters, the recorder
// that feeds them and the endpoint. Without an address it is nothing at all: the runs go to the
// recorder given, nothing listens, and the cycle hooks return at once.
class MetricsFeed {
public:
    using Say = std::function<void(const QString &line)>;

    // Listens at once. An address that does not read or cannot be listened on is said through
    // `say` (standard error, the log view), and the tasks run without metrics: Prometheus shows
    // the target down, and the tasks are not held hostage to a typo or a busy port.
    MetricsFeed(const QString &listen, const Say &say);
    ~MetricsFeed();
    MetricsFeed(const MetricsFeed &) = delete;
    MetricsFeed &operator=(const MetricsFeed &) = delete;

    bool enabled() const { return m_server != nullptr; }
    // The recorder the workers write to: `next` itself, or one that counts and hands on to it.
    // next outlives this object.
    RunRecorder *recorderOver(RunRecorder *next);
    // The worker's cycle hooks (its thread).
    void cycleBegins();
    void cycleEnded();
    // The active and disabled lines of the list a Start runs (blank and short lines are neither).
    void countTasks(const QStringList &lines);

private:
    std::unique_ptr<TaskMetrics> m_metrics;
    std::unique_ptr<CountingRunRecorder> m_recorder;
    std::unique_ptr<MetricsServer> m_server;
    // Each Start's worker in turn; atomic because a new worker may begin on another thread.
    std::atomic<qint64> m_cycleBeganMs {0};
};
