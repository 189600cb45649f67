#pragma once

#include "core/clock.h"

#include <deque>
#include <mutex>

// A clock that returns chosen instants. It can hold a queue of readings that are
// handed out one per call (the last one then stays), to step time between readings.
// Safe to read from a worker thread while the test sets it.
class FakeClock final : public Clock {
public:
    explicit FakeClock(const QDateTime &start = QDateTime(QDate(2026, 12, 16), QTime(12, 0)));

    LocalTime now() const override;

    void set(const QDateTime &instant);
    void advance(qint64 milliseconds);
    // The next calls return these readings in turn; after the last, the last stays.
    void setSequence(const std::deque<QDateTime> &readings);
    int readings() const;

private:
    mutable std::mutex m_mutex;
    mutable std::deque<QDateTime> m_queue;
    mutable QDateTime m_current;
    mutable int m_readings = 0;
};

inline QDateTime at(int year, int month, int day, int hour, int minute, int second = 0, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms));
}
