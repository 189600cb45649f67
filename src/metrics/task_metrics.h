#pragma once

#include "records/run_record.h"

#include <QHash>
#include <QString>

#include <array>
#include <memory>
#include <mutex>
#include <string>

namespace prometheus {
class Collectable;
class Counter;
class Gauge;
class Histogram;
class Registry;
template<typename T> class Family;
} // namespace prometheus

// The scheduler's figures in Prometheus's terms: runs by task, trigger and result, missed
// minutes by task and reason, each task's last run and last success, the visits' durations,
// the task list's counts and the last cycle's length, beside the process's own figures.
//
// The workers and run now bump them from their own threads; a scrape reads them from the
// endpoint's. A task's cells are found in a map of our own under its own lock, which a scrape
// never takes, and bumped atomically, so a scrape never holds up a visit. Only a task's first
// run of a kind adds a cell to its family, which waits for a scrape reading that family.
class TaskMetrics {
public:
    TaskMetrics();
    ~TaskMetrics();
    TaskMetrics(const TaskMetrics &) = delete;
    TaskMetrics &operator=(const TaskMetrics &) = delete;

    // One run record as the store gets it. Any thread.
    void countRun(const RunRecord &run);
    // The worker's cycle: its length in seconds. The worker's thread.
    void countCycle(double seconds);
    // The task list of the last Start: active lines and disabled ones.
    void setTaskCounts(qint64 enabled, qint64 disabled);

    // What the endpoint serves: the scheduler's figures, then the process's.
    std::shared_ptr<prometheus::Collectable> schedulerFigures() const;
    std::shared_ptr<prometheus::Collectable> processFigures() const;
    // Both in the text format, as a scrape gets them.
    std::string text() const;

    // Labels as the text format carries them.
    static std::string triggerLabel(RunRecord::Trigger trigger);
    static std::string resultLabel(RunRecord::Outcome outcome); // not for Missed
    static std::string missedReasonLabel(const QString &message);

private:
    static constexpr int kTriggers = 2;
    static constexpr int kResults = 4; // every outcome but Missed
    static constexpr int kReasons = 4;

    struct TaskCells {
        std::array<prometheus::Counter *, kTriggers * kResults> runs {};
        std::array<prometheus::Counter *, kReasons> missed {};
        prometheus::Gauge *lastRun = nullptr;
        prometheus::Gauge *lastSuccess = nullptr;
    };

    TaskCells &cellsOf(const QString &taskName); // under m_mutex

    std::shared_ptr<prometheus::Registry> m_registry;
    std::shared_ptr<prometheus::Collectable> m_process;
    prometheus::Family<prometheus::Counter> &m_runs;
    prometheus::Family<prometheus::Counter> &m_missed;
    prometheus::Family<prometheus::Gauge> &m_lastRun;
    prometheus::Family<prometheus::Gauge> &m_lastSuccess;
    prometheus::Histogram &m_visitDuration;
    prometheus::Gauge &m_cycleDuration;
    prometheus::Family<prometheus::Gauge> &m_tasks;
    prometheus::Gauge &m_enabledTasks;
    prometheus::Gauge &m_disabledTasks;

    std::mutex m_mutex;
    QHash<QString, TaskCells> m_cells; // under m_mutex
};
