#include "core/local_time_converter.h"

#include <QDate>

#include <algorithm>
#include <limits>
#include <optional>

#include <time.h>

namespace {

constexpr qint64 kLookAhead = 3600;
constexpr qint64 kSecondsPerDay = 86400;
constexpr qint64 kJulianDayOfEpoch = 2440588; // 1970-01-01

// The local seconds since 1970-01-01 00:00 of the C library's conversion of `epochSecond`. A
// leap second (a zone from "right/") reads as the second before it; the offset after it is then
// already the new one, so no stretch of one offset spans a leap second.
std::optional<qint64> localSecondsByLibrary(qint64 epochSecond)
{
    const time_t seconds = time_t(epochSecond);
    tm local {};
    if (!localtime_r(&seconds, &local))
        return std::nullopt;
    const qint64 days = QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday).toJulianDay() - kJulianDayOfEpoch;
    return days * kSecondsPerDay + (local.tm_hour * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59);
}

} // namespace

LocalTimeConverter::LocalSecond LocalTimeConverter::convert(qint64 epochSecond)
{
    if (epochSecond < m_from || epochSecond > m_to) {
        const std::optional<qint64> now = localSecondsByLibrary(epochSecond);
        if (!now) {
            forget();
            return {QDate().toJulianDay(), 0};
        }
        m_from = epochSecond;
        m_to = epochSecond;
        m_offset = *now - epochSecond;
        if (epochSecond <= std::numeric_limits<qint64>::max() - kLookAhead) {
            const std::optional<qint64> ahead = localSecondsByLibrary(epochSecond + kLookAhead);
            if (ahead && *ahead - (epochSecond + kLookAhead) == m_offset)
                m_to = epochSecond + kLookAhead;
        }
    }
    const qint64 local = epochSecond + m_offset;
    const qint64 day = local >= 0 ? local / kSecondsPerDay : (local + 1) / kSecondsPerDay - 1;
    return {day + kJulianDayOfEpoch, int(local - day * kSecondsPerDay)};
}

void LocalTimeConverter::forget()
{
    m_from = 1;
    m_to = 0;
}
