#include "core/time_text.h"

#include "core/locale_codec.h"

#include <langinfo.h>
#include <locale.h>

namespace {

// These texts are made for every due task and every trace record, so a field is written digit
// by digit where it can be; other values (an unset date or time, a year beyond four digits)
// take the number-and-padding rule, which gives the same text for the common ones.
void appendPadded(QString &text, int value, int width)
{
    const int limit = width == 2 ? 100 : 10000;
    if (value < 0 || value >= limit) {
        text += QString::number(value).rightJustified(width, u'0');
        return;
    }
    for (int unit = limit / 10; unit > 0; unit /= 10)
        text += QChar(char16_t(u'0' + value / unit % 10));
}

void appendTwoDigits(QString &text, int value)
{
    appendPadded(text, value, 2);
}

// Year, month and day of a date, computed once.
struct DateParts {
    int year = 0;
    int month = 0;
    int day = 0;
    explicit DateParts(QDate date) { date.getDate(&year, &month, &day); }
};

QChar readTimeSeparator(const char *localeName)
{
    // The C library's time format of the locale, e.g. "%H:%M:%S" or "%H.%M.%S": the first
    // character after the hour conversion is the separator. The format is text in the time
    // locale's own code set ("%H時%M分%S秒" in Shift_JIS under ja_JP.SJIS), not always UTF-8.
    locale_t timeLocale = newlocale(LC_TIME_MASK, localeName, locale_t(nullptr));
    if (timeLocale == locale_t(nullptr))
        return u':';
    const QString format
        = decodeInCodePage(nl_langinfo_l(T_FMT, timeLocale), nl_langinfo_l(_NL_TIME_CODESET, timeLocale));
    freelocale(timeLocale);
    for (qsizetype i = 0; i + 2 < format.size(); ++i) {
        if (format[i] == u'%'
            && (format[i + 1] == u'H' || format[i + 1] == u'I' || format[i + 1] == u'k' || format[i + 1] == u'l')) {
            const QChar next = format[i + 2];
            if (next != u'%' && !next.isLetterOrNumber())
                return next;
        }
    }
    return u':';
}

// "yyyy-mm-dd", the date part of the stamp and of the log line's time.
void appendDate(QString &text, const DateParts &date)
{
    appendPadded(text, date.year, 4);
    text += u'-';
    appendTwoDigits(text, date.month);
    text += u'-';
    appendTwoDigits(text, date.day);
}

// "hh:mm:ss" with the given separator, the time part of the log line's and the trace's time.
void appendClockTime(QString &text, const QTime &time, QChar separator)
{
    appendTwoDigits(text, time.hour());
    text += separator;
    appendTwoDigits(text, time.minute());
    text += separator;
    appendTwoDigits(text, time.second());
}

} // namespace

QChar localeTimeSeparator()
{
    static const QChar separator = readTimeSeparator("");
    return separator;
}

QChar timeSeparatorOf(const QByteArray &localeName)
{
    return readTimeSeparator(localeName.constData());
}

QString minuteStamp(const LocalTime &time)
{
    const DateParts date(time.date);
    QString text;
    text.reserve(16);
    appendDate(text, date);
    text += u'-';
    appendTwoDigits(text, time.time.hour());
    text += u'-';
    appendTwoDigits(text, time.time.minute());
    return text;
}

QString displayTime(const LocalTime &time)
{
    const QChar sep = localeTimeSeparator();
    const DateParts date(time.date);
    QString text;
    text.reserve(19);
    appendDate(text, date);
    text += u' ';
    appendClockTime(text, time.time, sep);
    return text;
}

QString traceTime(const LocalTime &time)
{
    const QChar sep = localeTimeSeparator();
    const DateParts date(time.date);
    QString text;
    text.reserve(13);
    appendTwoDigits(text, date.month);
    appendTwoDigits(text, date.day);
    text += u' ';
    appendClockTime(text, time.time, sep);
    return text;
}
