#include "core/time_text.h"
#include "support/built_locales.h"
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

TEST(TimeText, TheSeparatorIsReadInTheTimeLocalesOwnCodeSet)
{
    // Japanese and Chinese put a word after the hour (時, 时), which is no separator: the
    // usual colon then. Read as UTF-8, the Shift_JIS bytes of 時 were no letter and became the
    // separator as U+FFFD; GBK's 时 read as UTF-8 happens to be a letter (U+02B1).
    BuiltLocales locales;
    struct Case {
        QString name;
        QString source;
        QString charmap;
        QChar separator;
    };
    const Case cases[] = {
        {u"ja_JP.SJIS"_s, u"ja_JP"_s, u"SHIFT_JIS"_s, u':'},
        {u"ja_JP.EUC-JP"_s, u"ja_JP"_s, u"EUC-JP"_s, u':'},
        {u"zh_CN.GBK"_s, u"zh_CN"_s, u"GBK"_s, u':'},
        {u"zh_CN.GB18030"_s, u"zh_CN"_s, u"GB18030"_s, u':'},
        {u"fi_FI.ISO-8859-1"_s, u"fi_FI"_s, u"ISO-8859-1"_s, u'.'},
        {u"fi_FI.UTF-8"_s, u"fi_FI"_s, u"UTF-8"_s, u'.'},
    };
    for (const Case &c : cases) {
        if (!locales.build(c.name, c.source, c.charmap))
            GTEST_SKIP() << "localedef cannot make " << c.name.toStdString();
    }
    const LocalePathOverride path(locales.path());
    for (const Case &c : cases)
        EXPECT_EQ(timeSeparatorOf(c.name.toLatin1()), c.separator) << c.name.toStdString();
    EXPECT_EQ(timeSeparatorOf("xx_NOWHERE.UTF-8"), u':');
}
