#include "service/watchdog_pacer.h"

#include <QByteArray>

#include <unistd.h>

std::optional<qint64> WatchdogPacer::intervalUsFromEnvironment()
{
    bool ok = false;
    const qint64 interval = qgetenv("WATCHDOG_USEC").toLongLong(&ok);
    if (!ok || interval <= 0)
        return std::nullopt;
    const QByteArray pid = qgetenv("WATCHDOG_PID");
    if (!pid.isEmpty() && pid.toLongLong() != qint64(::getpid()))
        return std::nullopt;
    return interval;
}

WatchdogPacer::WatchdogPacer(std::optional<qint64> intervalUs, qint64 startMs) : m_lastMs(startMs)
{
    if (intervalUs)
        m_halfMs = *intervalUs / 2000;
}

bool WatchdogPacer::pingDue(qint64 nowMs)
{
    if (!m_halfMs || nowMs - m_lastMs < *m_halfMs)
        return false;
    m_lastMs = nowMs;
    return true;
}
