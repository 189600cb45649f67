#pragma once

#include <QtGlobal>

#include <optional>

// When the headless service pings systemd's watchdog: at the end of a cycle, once half of the
// watchdog interval has passed since the last ping (or since the service began), as
// sd_watchdog_enabled(3) advises. So a stuck worker (no cycle ends) is still caught within
// WatchdogSec, and an idle service sends one ping every half interval, not one every 20 s.
// Without a watchdog for this process it never pings.
class WatchdogPacer {
public:
    // The interval from WATCHDOG_USEC, when WATCHDOG_PID is unset or names this process.
    static std::optional<qint64> intervalUsFromEnvironment();

    // `startMs`: a steady-clock reading (ms) as the service begins.
    WatchdogPacer(std::optional<qint64> intervalUs, qint64 startMs);

    // At the end of a cycle, at steady time `nowMs`: whether to ping now (then counted as sent).
    bool pingDue(qint64 nowMs);

private:
    std::optional<qint64> m_halfMs;
    qint64 m_lastMs;
};
