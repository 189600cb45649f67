#include "core/time_text.h"

#include <langinfo.h>
#include <locale.h>

namespace {

QString twoDigits(int value)
{
    return QString::number(value).rightJustified(2, u'0');
}

QChar readTimeSeparator()
{
    // The C library's time format of the user's locale, e.g. "%H:%M:%S" or "%H.%M.%S":
    // the first character after the hour conversion is the separator.
    locale_t userLocale = newlocale(LC_TIME_MASK, "", locale_t(nullptr));
    if (userLocale == locale_t(nullptr))
        return u':';
    const QString format = QString::fromLocal8Bit(nl_langinfo_l(T_FMT, userLocale));
    freelocale(userLocale);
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

} // namespace

QChar localeTimeSeparator()
{
    static const QChar separator = readTimeSeparator();
    return separator;
}

QString minuteStamp(const LocalTime &time)
{
    return QString::number(time.date.year()).rightJustified(4, u'0') + u'-' + twoDigits(time.date.month()) + u'-'
        + twoDigits(time.date.day()) + u'-' + twoDigits(time.time.hour()) + u'-' + twoDigits(time.time.minute());
}

QString displayTime(const LocalTime &time)
{
    const QChar sep = localeTimeSeparator();
    return QString::number(time.date.year()).rightJustified(4, u'0') + u'-' + twoDigits(time.date.month()) + u'-'
        + twoDigits(time.date.day()) + u' ' + twoDigits(time.time.hour()) + sep + twoDigits(time.time.minute()) + sep
        + twoDigits(time.time.second());
}

QString traceTime(const LocalTime &time)
{
    const QChar sep = localeTimeSeparator();
    return twoDigits(time.date.month()) + twoDigits(time.date.day()) + u' ' + twoDigits(time.time.hour()) + sep
        + twoDigits(time.time.minute()) + sep + twoDigits(time.time.second());
}
