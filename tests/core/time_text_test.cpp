#include "core/time_text.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(TimeText, FormatsEachPatternWithLeadingZeros)
{
    const LocalTime time = LocalTime::fromDateTime(at(2026, 3, 7, 8, 5, 9));
    const QChar sep = localeTimeSeparator();
    EXPECT_EQ(minuteStamp(time), u"2026-03-07-08-05"_s);
    EXPECT_EQ(displayTime(time), u"2026-03-07 08"_s + sep + u"05"_s + sep + u"09"_s);
    EXPECT_EQ(traceTime(time), u"0307 08"_s + sep + u"05"_s + sep + u"09"_s);
}

TEST(TimeText, MinuteStampChangesOnlyWithTheMinute)
{
    EXPECT_EQ(minuteStamp(LocalTime::fromDateTime(at(2026, 12, 31, 23, 59, 0))),
        minuteStamp(LocalTime::fromDateTime(at(2026, 12, 31, 23, 59, 59, 999))));
    EXPECT_EQ(minuteStamp(LocalTime::fromDateTime(at(2027, 1, 1, 0, 0))), u"2027-01-01-00-00"_s);
}

TEST(TimeText, KeepsTheirFormAtTheEdgesOfEachField)
{
    // The texts are built digit by digit in the common case; these hold them to the form the
    // number-and-padding rule gives everywhere, an unset date or time included.
    const QChar sep = localeTimeSeparator();
    const auto separated = [sep](const QString &text) {
        QString out = text;
        return out.replace(u':', sep);
    };
    struct Case {
        LocalTime time;
        QString stamp;
        QString display;
        QString trace;
    };
    const Case cases[] = {
        {{QDate(999, 1, 9), QTime(0, 0, 0)}, u"0999-01-09-00-00"_s, u"0999-01-09 00:00:00"_s, u"0109 00:00:00"_s},
        {{QDate(9999, 12, 31), QTime(23, 59, 59)}, u"9999-12-31-23-59"_s, u"9999-12-31 23:59:59"_s, u"1231 23:59:59"_s},
        {{QDate(12345, 10, 10), QTime(10, 10, 10)}, u"12345-10-10-10-10"_s, u"12345-10-10 10:10:10"_s,
            u"1010 10:10:10"_s},
        {{QDate(-44, 3, 15), QTime(9, 1, 2)}, u"0-44-03-15-09-01"_s, u"0-44-03-15 09:01:02"_s, u"0315 09:01:02"_s},
        {{QDate(), QTime()}, u"0000-00-00--1--1"_s, u"0000-00-00 -1:-1:-1"_s, u"0000 -1:-1:-1"_s},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(minuteStamp(c.time), c.stamp);
        EXPECT_EQ(displayTime(c.time), separated(c.display));
        EXPECT_EQ(traceTime(c.time), separated(c.trace));
    }
}
