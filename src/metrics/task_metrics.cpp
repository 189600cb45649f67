#include "metrics/task_metrics.h"

#include "metrics/process_metrics.h"
#include "metrics/text_format.h"
#include "scheduler/missed_run_watch.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <sstream>

using namespace Qt::StringLiterals;

namespace {

constexpr const char *kMissedReasons[] = {"asleep", "late", "clock_changed", "other"};

int reasonIndex(const QString &message)
{
    // The last row of a long gap carries the count of the minutes beyond it after the reason.
    if (message.startsWith(MissedReason::kAsleep))
        return 0;
    if (message.startsWith(MissedReason::kLate))
        return 1;
    if (message.startsWith(MissedReason::kClockChange))
        return 2;
    return 3;
}

int resultIndex(RunRecord::Outcome outcome)
{
    switch (outcome) {
    case RunRecord::Outcome::Success:
        return 0;
    case RunRecord::Outcome::HttpFailure:
        return 1;
    case RunRecord::Outcome::NetworkFailure:
        return 2;
    case RunRecord::Outcome::Cancelled:
    case RunRecord::Outcome::Missed:
        break;
    }
    return 3;
}

constexpr RunRecord::Outcome kResultOutcomes[] = {RunRecord::Outcome::Success, RunRecord::Outcome::HttpFailure,
    RunRecord::Outcome::NetworkFailure, RunRecord::Outcome::Cancelled};

} // namespace

TaskMetrics::TaskMetrics()
    : m_registry(std::make_shared<prometheus::Registry>()),
      m_process(std::make_shared<ProcessMetrics>()),
      m_runs(prometheus::BuildCounter()
                 .Name("chengyu_tasks_runs_total")
                 .Help("Runs of each task by trigger (schedule, manual) and result.")
                 .Register(*m_registry)),
      m_missed(prometheus::BuildCounter()
                   .Name("chengyu_tasks_missed_runs_total")
                   .Help("Minutes in which a task was due but never ran, by reason.")
                   .Register(*m_registry)),
      m_lastRun(prometheus::BuildGauge()
                    .Name("chengyu_tasks_last_run_timestamp_seconds")
                    .Help("When each task's last run began, seconds since the Unix epoch.")
                    .Register(*m_registry)),
      m_lastSuccess(prometheus::BuildGauge()
                        .Name("chengyu_tasks_last_success_timestamp_seconds")
                        .Help("When each task's last successful run began, seconds since the Unix epoch.")
                        .Register(*m_registry)),
      m_visitDuration(
          prometheus::BuildHistogram()
              .Name("chengyu_tasks_visit_duration_seconds")
              .Help("How long each visit lasted, redirects included.")
              .Register(*m_registry)
              .Add({}, prometheus::Histogram::BucketBoundaries {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120})),
      m_cycleDuration(prometheus::BuildGauge()
                          .Name("chengyu_tasks_cycle_duration_seconds")
                          .Help("How long the worker's last polling cycle lasted.")
                          .Register(*m_registry)
                          .Add({})),
      m_tasks(prometheus::BuildGauge()
                  .Name("chengyu_tasks_tasks")
                  .Help("Task lines of the running list by state (blank and short lines are neither).")
                  .Register(*m_registry)),
      m_enabledTasks(m_tasks.Add({{"state", "enabled"}})),
      m_disabledTasks(m_tasks.Add({{"state", "disabled"}}))
{
}

TaskMetrics::~TaskMetrics() = default;

std::string TaskMetrics::triggerLabel(RunRecord::Trigger trigger)
{
    return trigger == RunRecord::Trigger::Manual ? "manual" : "schedule";
}

std::string TaskMetrics::resultLabel(RunRecord::Outcome outcome)
{
    constexpr const char *kLabels[] = {"success", "http_failure", "network_failure", "cancelled"};
    return kLabels[resultIndex(outcome)];
}

std::string TaskMetrics::missedReasonLabel(const QString &message)
{
    return kMissedReasons[reasonIndex(message)];
}

TaskMetrics::TaskCells &TaskMetrics::cellsOf(const QString &taskName)
{
    auto it = m_cells.find(taskName);
    if (it != m_cells.end())
        return *it;
    // Labels are UTF-8; the text format's escapes (\\, \", \n) are appendLabelValue's.
    const std::string task = taskName.toStdString();
    TaskCells cells;
    cells.lastRun = &m_lastRun.Add({{"task", task}});
    cells.lastSuccess = &m_lastSuccess.Add({{"task", task}});
    return *m_cells.insert(taskName, cells);
}

void TaskMetrics::countRun(const RunRecord &run)
{
    const std::lock_guard lock(m_mutex);
    TaskCells &cells = cellsOf(run.taskName);
    if (run.outcome == RunRecord::Outcome::Missed) {
        const int reason = reasonIndex(run.message);
        prometheus::Counter *&counter = cells.missed[reason];
        if (counter == nullptr)
            counter = &m_missed.Add({{"task", run.taskName.toStdString()}, {"reason", kMissedReasons[reason]}});
        // The first row of a gap counts its minutes, those beyond the rows kept too; the rest 0.
        counter->Increment(static_cast<double>(run.missedInGap));
        return;
    }
    const int trigger = run.trigger == RunRecord::Trigger::Manual ? 1 : 0;
    const int result = resultIndex(run.outcome);
    prometheus::Counter *&counter = cells.runs[trigger * kResults + result];
    if (counter == nullptr)
        counter = &m_runs.Add({{"task", run.taskName.toStdString()}, {"trigger", triggerLabel(run.trigger)},
            {"result", resultLabel(kResultOutcomes[result])}});
    counter->Increment();
    const double startedSeconds = static_cast<double>(run.startedUtcMs) / 1000.0;
    cells.lastRun->Set(startedSeconds);
    if (run.outcome == RunRecord::Outcome::Success)
        cells.lastSuccess->Set(startedSeconds);
    if (run.outcome != RunRecord::Outcome::Cancelled)
        m_visitDuration.Observe(static_cast<double>(run.durationMs) / 1000.0);
}

void TaskMetrics::countCycle(double seconds)
{
    m_cycleDuration.Set(seconds);
}

void TaskMetrics::setTaskCounts(qint64 enabled, qint64 disabled)
{
    m_enabledTasks.Set(static_cast<double>(enabled));
    m_disabledTasks.Set(static_cast<double>(disabled));
}

std::shared_ptr<prometheus::Collectable> TaskMetrics::schedulerFigures() const
{
    return m_registry;
}

std::shared_ptr<prometheus::Collectable> TaskMetrics::processFigures() const
{
    return m_process;
}

std::string TaskMetrics::text() const
{
    std::vector<prometheus::MetricFamily> families = m_registry->Collect();
    for (prometheus::MetricFamily &family : m_process->Collect())
        families.push_back(std::move(family));
    return prometheusText(families);
}
