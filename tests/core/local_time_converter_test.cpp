#include "core/local_time_converter.h"

#include "support/time_zone_files.h"

#include <QDate>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

#include <time.h>

using namespace Qt::StringLiterals;

namespace {

// The C library's own conversion, the one the converter must reproduce; a leap second reads as
// the second before it.
LocalTimeConverter::LocalSecond byLibrary(qint64 epochSecond)
{
    const time_t seconds = time_t(epochSecond);
    tm local {};
    if (!localtime_r(&seconds, &local))
        return {QDate().toJulianDay(), 0};
    return {QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday).toJulianDay(),
        (local.tm_hour * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)};
}

qint64 utc(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC).toSecsSinceEpoch();
}

// Converts every `step`-th second from `from` to `to` with one converter, as a thread reading
// the clock does, and compares each with the C library.
void expectSweepAgrees(qint64 from, qint64 to, qint64 step)
{
    LocalTimeConverter converter;
    for (qint64 second = from; second <= to; second += step) {
        const LocalTimeConverter::LocalSecond expected = byLibrary(second);
        const LocalTimeConverter::LocalSecond actual = converter.convert(second);
        ASSERT_EQ(actual.julianDay, expected.julianDay) << "epoch second " << second << ", step " << step;
        ASSERT_EQ(actual.secondsOfDay, expected.secondsOfDay) << "epoch second " << second << ", step " << step;
    }
}

struct ZoneCase {
    const char *name;
    std::string tz; // a file of the folder by its name, or a rule text
    bool file;
    qint64 change; // an instant the offset changes, or any instant
};

class LocalTimeConverterZones : public ::testing::TestWithParam<ZoneCase> {
protected:
    ZoneFolder m_zones;
};

TEST_P(LocalTimeConverterZones, AgreesWithTheLibraryAroundAChangeOfOffset)
{
    const ZoneCase &c = GetParam();
    std::string tz = c.tz;
    if (c.file) {
        const QString path = m_zones.copy(QString::fromStdString(c.tz), u"zone"_s);
        ASSERT_TRUE(QFile::exists(path));
        tz = ":" + QFile::encodeName(path).toStdString();
    }
    TzScope scope(tz);
    // Each second, the worker's 20 s and odd strides, starting at several phases before the change.
    for (const qint64 step : {1, 7, 20, 599, 3599, 3600, 3601}) {
        for (const qint64 start : {-7200, -3601, -3600, -3599, -1}) {
            SCOPED_TRACE(start);
            expectSweepAgrees(c.change + start, c.change + 7200, step);
        }
    }
}

const ZoneCase kZones[] = {
    {"berlin_spring", "Europe/Berlin", true, utc(2026, 3, 29, 1, 0)},
    {"berlin_autumn", "Europe/Berlin", true, utc(2026, 10, 25, 1, 0)},
    {"sydney_autumn", "Australia/Sydney", true, utc(2026, 4, 4, 16, 0)},
    {"lord_howe_half_hour", "Australia/Lord_Howe", true, utc(2026, 4, 4, 15, 0)},
    {"kolkata_no_change", "Asia/Kolkata", true, utc(2026, 6, 1, 0, 0)},
    {"new_year_west_of_utc", "America/Los_Angeles", true, utc(2027, 1, 1, 8, 0)},
    {"rule_text_spring", "EST5EDT,M3.2.0,M11.1.0", false, utc(2026, 3, 8, 7, 0)},
    {"rule_text_fixed", "XST-8", false, utc(2026, 12, 31, 16, 0)},
    {"leap_second", "right/UTC", true, utc(2016, 12, 31, 23, 59, 59) + 27},
};

INSTANTIATE_TEST_SUITE_P(Zones, LocalTimeConverterZones, ::testing::ValuesIn(kZones),
    [](const auto &row) { return std::string(row.param.name); });

TEST(LocalTimeConverter, ForgetTakesUpAnotherZone)
{
    ZoneFolder zones;
    const QString tokyo = zones.copy(u"Asia/Tokyo"_s, u"tokyo"_s);
    const QString kolkata = zones.copy(u"Asia/Kolkata"_s, u"kolkata"_s);
    const qint64 second = utc(2026, 6, 1, 12, 0);
    TzScope scope(":" + QFile::encodeName(tokyo).toStdString());
    LocalTimeConverter converter;
    EXPECT_EQ(converter.convert(second).secondsOfDay, 21 * 3600);
    TzScope::set(":" + QFile::encodeName(kolkata).toStdString(), true);
    converter.forget();
    EXPECT_EQ(converter.convert(second + 1).secondsOfDay, 17 * 3600 + 30 * 60 + 1);
}

} // namespace
