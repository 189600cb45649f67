#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <chrono>

// One reading of the local wall clock (time zone and daylight saving applied).
struct LocalTime {
    QDate date;
    QTime time;

    static LocalTime fromDateTime(const QDateTime &dateTime) { return {dateTime.date(), dateTime.time()}; }
    QDateTime toDateTime() const { return QDateTime(date, time); }
    friend bool operator==(const LocalTime &, const LocalTime &) = default;
};

// The source of every clock reading. The scheduler's rules take a fresh reading at
// fixed moments; tests pass a clock that returns chosen instants.
class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalTime now() const = 0;
};

// Readings of the system clock in the C library's local time zone. The first reading of a new
// second converts it. A change of the machine's zone file (/etc/localtime) is taken up with the
// next second; a change of the TZ variable's text is looked for at most once per
// `zoneCheckInterval`, whichever SystemClock reads, and readings after that look show the new
// zone. A zone that someone loads with tzset() is mostly taken up with the next second.
class SystemClock final : public Clock {
public:
    explicit SystemClock(std::chrono::seconds zoneCheckInterval = std::chrono::minutes(1));
    LocalTime now() const override;

private:
    qint64 m_zoneCheckInterval; // seconds
};

// The clock the running program uses.
const Clock &systemClock();
