#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>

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

class SystemClock final : public Clock {
public:
    LocalTime now() const override;
};

// The clock the running program uses.
const Clock &systemClock();
