#include "service/service_metrics.h"

#include "core/app_error.h"
#include "metrics/counting_run_recorder.h"
#include "metrics/metrics_listen_address.h"
#include "metrics/metrics_server.h"
#include "metrics/task_metrics.h"
#include "scheduler/run_times.h"
#include "service/task_file_reading.h"
#include "tasks/task_line_kind.h"

using namespace Qt::StringLiterals;

ServiceMetrics::ServiceMetrics(const QString &listen, const Say &say)
{
    if (listen.trimmed().isEmpty())
        return;
    QString error;
    const std::optional<MetricsListenAddress> address = parseMetricsListenAddress(listen, &error);
    if (!address) {
        say(error + u"；本次运行不提供指标"_s);
        return;
    }
    auto metrics = std::make_unique<TaskMetrics>();
    try {
        m_server = std::make_unique<MetricsServer>(*address, *metrics);
    } catch (const AppError &failure) {
        say(failure.message() + u"；本次运行不提供指标"_s);
        return;
    }
    m_metrics = std::move(metrics);
}

ServiceMetrics::~ServiceMetrics()
{
    // The endpoint's threads read the counters: they end first.
    m_server.reset();
}

RunRecorder *ServiceMetrics::recorderOver(RunRecorder *next)
{
    if (!enabled() || next == nullptr)
        return next;
    m_recorder = std::make_unique<CountingRunRecorder>(*next, *m_metrics);
    return m_recorder.get();
}

void ServiceMetrics::cycleBegins()
{
    if (enabled())
        m_cycleBeganMs = systemRunTimes().steadyMs();
}

void ServiceMetrics::cycleEnded()
{
    if (enabled())
        m_metrics->countCycle(static_cast<double>(systemRunTimes().steadyMs() - m_cycleBeganMs) / 1000.0);
}

void ServiceMetrics::countTasks()
{
    if (!enabled())
        return;
    qint64 active = 0;
    qint64 disabled = 0;
    try {
        for (const QString &line : readCommandTaskFile().lines) {
            const TaskLineKind kind = taskLineKind(line);
            active += kind == TaskLineKind::Active ? 1 : 0;
            disabled += kind == TaskLineKind::Disabled ? 1 : 0;
        }
    } catch (const AppError &) {
        // The worker's own load says what is wrong; the counts stay as they were.
        return;
    }
    m_metrics->setTaskCounts(active, disabled);
}
