#pragma once

#include <QtGlobal>

// Converts seconds of the system clock to the local date and time that localtime_r() gives in
// the C library's current time zone, while calling it about once an hour rather than once a
// second (after 20 s of sleep each call costs the worker more than the rest of its cycle). A
// conversion also looks an hour ahead; when the zone's offset is the same at both ends, the
// seconds in between are converted by adding that offset. This is exact unless the offset
// changes and changes back within the hour: between 1900 and 2100 no zone of the time-zone
// database changes it twice within four days. Not thread-safe.
class LocalTimeConverter {
public:
    struct LocalSecond {
        qint64 julianDay; // an invalid QDate's when the C library cannot convert the second
        int secondsOfDay;
    };

    LocalSecond convert(qint64 epochSecond);

    // The time zone may have changed: the next conversion asks the C library again.
    void forget();

private:
    // The offset (local seconds minus epoch seconds) holds from m_from to m_to, both included.
    qint64 m_from = 1;
    qint64 m_to = 0;
    qint64 m_offset = 0;
};
