#include "core/clock.h"

#include "core/local_time_converter.h"
#include "core/zone_watch.h"

#include <limits>
#include <mutex>

#include <time.h>

namespace {

// The local date and time of one whole second of the system clock. Its result holds for the
// whole second, so each thread keeps its last one and reads it without a lock; a change of
// second is converted afresh.
struct CachedSecond {
    qint64 epochSecond = std::numeric_limits<qint64>::min();
    qint64 julianDay = 0;
    int msecsOfDay = 0;
};

thread_local CachedSecond t_lastSecond;

// What tzset() leaves in the variables POSIX gives it. Whoever loads another zone with tzset()
// (a test that sets TZ, or Qt, which calls it before each of its own conversions) changes them
// in most cases, and the next second then converts afresh. They are read without the C
// library's lock: a read that catches a conversion half-way costs one needless conversion.
struct ZoneMark {
    const char *standardName;
    const char *daylightName;
    long offset;
    int daylight;
    friend bool operator==(const ZoneMark &, const ZoneMark &) = default;
};

ZoneMark currentZoneMark()
{
    return {::tzname[0], ::tzname[1], ::timezone, ::daylight};
}

// The conversions of every thread, serialised: the C library's time-zone state is shared by
// every thread, and its own lock is invisible to ThreadSanitizer. Taken once a second a thread.
//
// A change of the machine's time zone is looked for at most once per check interval (one
// minute in the program): the TZ text, and inotify's news of /etc/localtime. Only then does
// tzset() run, which re-reads TZ and, with TZ unset, stats /etc/localtime and reloads it when
// it changed; localtime_r() never looks again by itself. (With TZ naming a file, the C library
// re-reads that file only when the TZ text changes, whoever calls tzset().) Calling tzset()
// before every conversion, as QDateTime does, cost a newfstatat and a path walk every cycle.
class LocalZone {
public:
    LocalTimeConverter::LocalSecond convert(qint64 epochSecond, qint64 checkInterval)
    {
        std::lock_guard lock(m_mutex);
        // A wall clock set back before the last check checks again rather than wait.
        const bool checkDue = !m_checked || epochSecond < m_lastCheck || epochSecond - m_lastCheck >= checkInterval;
        if (checkDue) {
            m_checked = true;
            m_lastCheck = epochSecond;
            if (m_watch.changed()) {
                tzset();
                m_converter.forget();
            }
        }
        if (currentZoneMark() != m_mark)
            m_converter.forget();
        const LocalTimeConverter::LocalSecond local = m_converter.convert(epochSecond);
        m_mark = currentZoneMark();
        return local;
    }

private:
    std::mutex m_mutex;
    ZoneWatch m_watch;
    LocalTimeConverter m_converter;
    bool m_checked = false;
    qint64 m_lastCheck = 0;
    ZoneMark m_mark {};
};

LocalZone &localZone()
{
    static LocalZone zone;
    return zone;
}

} // namespace

SystemClock::SystemClock(std::chrono::seconds zoneCheckInterval) : m_zoneCheckInterval(zoneCheckInterval.count()) { }

LocalTime SystemClock::now() const
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    CachedSecond &second = t_lastSecond;
    if (second.epochSecond != ts.tv_sec) {
        const LocalTimeConverter::LocalSecond local = localZone().convert(ts.tv_sec, m_zoneCheckInterval);
        second = {ts.tv_sec, local.julianDay, local.secondsOfDay * 1000};
    }
    return {QDate::fromJulianDay(second.julianDay),
        QTime::fromMSecsSinceStartOfDay(second.msecsOfDay + int(ts.tv_nsec / 1000000))};
}

const Clock &systemClock()
{
    static const SystemClock clock;
    return clock;
}
