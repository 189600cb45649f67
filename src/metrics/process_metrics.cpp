#include "metrics/process_metrics.h"

#include <prometheus/client_metric.h>
#include <prometheus/metric_type.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

prometheus::MetricFamily figure(const char *name, const char *help, prometheus::MetricType type, double value)
{
    prometheus::ClientMetric metric;
    if (type == prometheus::MetricType::Counter)
        metric.counter.value = value;
    else
        metric.gauge.value = value;
    return prometheus::MetricFamily {name, help, type, {metric}};
}

QByteArray readProcFile(const char *name)
{
    QFile file(QString::fromLatin1(name));
    // /proc files report no size: read until the end.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

std::vector<prometheus::MetricFamily> ProcessMetrics::Collect() const
{
    std::vector<prometheus::MetricFamily> families;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double pageSize = static_cast<double>(sysconf(_SC_PAGESIZE));
    // /proc/self/stat: the fields after the command's closing parenthesis, from field 3 on.
    const QByteArray stat = readProcFile("/proc/self/stat");
    const qsizetype close = stat.lastIndexOf(')');
    const QList<QByteArray> fields = close < 0 ? QList<QByteArray>() : stat.mid(close + 2).split(' ');
    const auto field = [&fields](int number) { // numbered as proc(5) numbers them
        return number - 3 < fields.size() ? fields.at(number - 3).toDouble() : 0.0;
    };
    if (fields.size() > 21 && ticks > 0) {
        families.push_back(figure("process_cpu_seconds_total", "User and system CPU time spent in seconds.",
            prometheus::MetricType::Counter, (field(14) + field(15)) / ticks));
        double bootSeconds = 0;
        for (const QByteArray &line : readProcFile("/proc/stat").split('\n')) {
            if (line.startsWith("btime "))
                bootSeconds = line.mid(6).trimmed().toDouble();
        }
        families.push_back(
            figure("process_start_time_seconds", "Start time of the process since the Unix epoch in seconds.",
                prometheus::MetricType::Gauge, bootSeconds + field(22) / ticks));
        families.push_back(figure(
            "process_virtual_memory_bytes", "Virtual memory size in bytes.", prometheus::MetricType::Gauge, field(23)));
        families.push_back(figure("process_resident_memory_bytes", "Resident memory size in bytes.",
            prometheus::MetricType::Gauge, field(24) * pageSize));
    }
    const qsizetype openFds = QDir(QStringLiteral("/proc/self/fd"))
                                  .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                                  .size();
    families.push_back(figure("process_open_fds", "Number of open file descriptors.", prometheus::MetricType::Gauge,
        static_cast<double>(openFds)));
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
        families.push_back(figure("process_max_fds", "Maximum number of open file descriptors.",
            prometheus::MetricType::Gauge, static_cast<double>(limit.rlim_cur)));
    return families;
}
