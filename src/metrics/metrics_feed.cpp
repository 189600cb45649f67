#include "metrics/metrics_feed.h"

#include "core/app_error.h"
#include "metrics/counting_run_recorder.h"
#include "metrics/metrics_listen_address.h"
#include "metrics/metrics_server.h"
#include "metrics/task_metrics.h"
#include "scheduler/run_times.h"
#include "tasks/task_line_kind.h"

using namespace Qt::StringLiterals;

MetricsFeed::MetricsFeed(const QString &listen, const Say &say)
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

MetricsFeed::~MetricsFeed()
{
    // The endpoint reads the counters: it goes first.
    m_server.reset();
}

RunRecorder *MetricsFeed::recorderOver(RunRecorder *next)
{
    if (!enabled() || next == nullptr)
        return next;
    m_recorder = std::make_unique<CountingRunRecorder>(*next, *m_metrics);
    return m_recorder.get();
}

void MetricsFeed::cycleBegins()
{
    if (enabled())
        m_cycleBeganMs = systemRunTimes().steadyMs();
}

void MetricsFeed::cycleEnded()
{
    if (enabled())
        m_metrics->countCycle(static_cast<double>(systemRunTimes().steadyMs() - m_cycleBeganMs) / 1000.0);
}

void MetricsFeed::countTasks(const QStringList &lines)
{
    if (!enabled())
        return;
    qint64 active = 0;
    qint64 disabled = 0;
    for (const QString &line : lines) {
        const TaskLineKind kind = taskLineKind(line);
        active += kind == TaskLineKind::Active ? 1 : 0;
        disabled += kind == TaskLineKind::Disabled ? 1 : 0;
    }
    m_metrics->setTaskCounts(active, disabled);
}
