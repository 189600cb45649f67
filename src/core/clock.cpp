#include "core/clock.h"

#include <limits>
#include <mutex>

#include <time.h>

namespace {

// The local date and time of one whole second of the system clock. Converting to local time
// (time zone and daylight saving) is the costly part of a reading, and its result holds for
// the whole second, so each thread keeps its last one and reads it without a lock; a change of
// second (and a time-zone change, which takes effect with it) is converted afresh.
struct LocalSecond {
    qint64 epochSecond = std::numeric_limits<qint64>::min();
    qint64 julianDay = 0;
    int msecsOfDay = 0;
};

thread_local LocalSecond t_lastSecond;

// Serialises the conversions themselves: the C library's time-zone state is shared by every
// thread, and its own lock is invisible to ThreadSanitizer. Taken about once a second a thread.
std::mutex g_conversionMutex;

} // namespace

LocalTime SystemClock::now() const
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    LocalSecond &second = t_lastSecond;
    if (second.epochSecond != ts.tv_sec) {
        std::lock_guard lock(g_conversionMutex);
        const QDateTime local = QDateTime::fromSecsSinceEpoch(ts.tv_sec);
        second = {ts.tv_sec, local.date().toJulianDay(), local.time().msecsSinceStartOfDay()};
    }
    return {QDate::fromJulianDay(second.julianDay),
        QTime::fromMSecsSinceStartOfDay(second.msecsOfDay + int(ts.tv_nsec / 1000000))};
}

const Clock &systemClock()
{
    static const SystemClock clock;
    return clock;
}
