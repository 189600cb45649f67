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
