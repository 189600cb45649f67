#include "core/clock.h"

#include "core/local_time_converter.h"
#include "core/zone_file_watch.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <pthread.h>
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

std::optional<std::string> tzText()
{
    if (const char *tz = std::getenv("TZ"))
        return std::string(tz);
    return std::nullopt;
}

// News of the machine's zone file from a thread of its own, which sleeps until inotify reports
// a change; so noticing one costs a reader one atomic load and no system call.
class ZoneFileNews {
public:
    ZoneFileNews()
    {
        // Watching starts before this returns, so no change after the first tzset() is missed.
        auto *watch = new ZoneFileWatch("/etc/localtime", ZoneFileWatch::Mode::Wait);
        if (!watch->isWatching()) {
            delete watch;
            return;
        }
        try {
            // Runs, and keeps `watch`, for the rest of the process.
            std::thread([this, watch] {
                pthread_setname_np(pthread_self(), "zone watch");
                while (watch->isWatching()) {
                    if (watch->changed())
                        m_changed.store(true);
                }
                m_watching.store(false);
            }).detach();
            m_watching.store(true);
        } catch (const std::system_error &) {
            delete watch;
        }
    }

    bool isWatching() const { return m_watching.load(); }

    // Whether the zone file changed since the last call.
    bool take() { return m_changed.load() && m_changed.exchange(false); }

private:
    std::atomic<bool> m_watching {false};
    std::atomic<bool> m_changed {false};
};

// The conversions of every thread, serialised: the C library's time-zone state is shared by
// every thread, and its own lock is invisible to ThreadSanitizer. Taken once a second a thread.
//
// tzset() re-reads TZ and, with TZ unset, stats /etc/localtime and reloads it when it changed;
// localtime_r() never looks again by itself. QDateTime calls tzset() before every conversion,
// which cost the idle worker a newfstatat and a path walk every cycle. Here tzset() runs only
// when something changed: the zone file (news from the watch thread, looked at on every new
// second) or the TZ text (compared at most once per check interval). Without inotify it runs
// once per check interval and the C library looks at the file itself. (With TZ naming a file,
// the C library re-reads that file only when the TZ text changes, whoever calls tzset().)
class LocalZone {
public:
    LocalTimeConverter::LocalSecond convert(qint64 epochSecond, qint64 checkInterval)
    {
        std::lock_guard lock(m_mutex);
        bool changed = m_fileNews.isWatching() && m_fileNews.take();
        // A wall clock set back before the last check checks again rather than wait.
        if (!m_checked || epochSecond < m_lastCheck || epochSecond - m_lastCheck >= checkInterval) {
            std::optional<std::string> tz = tzText();
            if (!m_checked || tz != m_tz || !m_fileNews.isWatching())
                changed = true;
            m_tz = std::move(tz);
            m_checked = true;
            m_lastCheck = epochSecond;
        }
        if (changed) {
            tzset();
            m_converter.forget();
        }
        if (currentZoneMark() != m_mark)
            m_converter.forget();
        const LocalTimeConverter::LocalSecond local = m_converter.convert(epochSecond);
        m_mark = currentZoneMark();
        return local;
    }

private:
    std::mutex m_mutex;
    ZoneFileNews m_fileNews;
    LocalTimeConverter m_converter;
    bool m_checked = false;
    qint64 m_lastCheck = 0;
    std::optional<std::string> m_tz;
    ZoneMark m_mark {};
};

LocalZone &localZone()
{
    // Never destroyed: the watch thread refers to it until the process ends.
    static LocalZone &zone = *new LocalZone;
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
