#include "clock.h"

LocalTime SystemClock::now() const
{
    return LocalTime::fromDateTime(QDateTime::currentDateTime());
}

const Clock &systemClock()
{
    static const SystemClock clock;
    return clock;
}
