#include "interchange/cron_form.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString joinNumbers(const QList<int> &values, QStringView separator)
{
    if (values.isEmpty())
        return u"*"_s;
    QString text;
    for (const int value : values) {
        if (!text.isEmpty())
            text.append(separator);
        text.append(QString::number(value));
    }
    return text;
}

} // namespace

CronForm cronForm(const ExportSchedule &schedule)
{
    CronForm form;
    QList<int> weekdayField;
    if (!schedule.days.isEmpty() && !schedule.weekdays.isEmpty()) {
        form.weekdayTest = schedule.weekdays;
    } else {
        for (const int weekday : schedule.weekdays)
            weekdayField.append(weekday % 7);
        std::sort(weekdayField.begin(), weekdayField.end());
    }
    form.fields = joinNumbers(schedule.minutes, u",") + u' ' + joinNumbers(schedule.hours, u",") + u' '
        + joinNumbers(schedule.days, u",") + u" * "_s + joinNumbers(weekdayField, u",");
    return form;
}

QString weekdayPattern(const QList<int> &weekdays)
{
    return joinNumbers(weekdays, u"|");
}

QString shellQuote(const QString &text)
{
    QString quoted = text;
    quoted.replace(u'\'', u"'\\''"_s);
    return u'\'' + quoted + u'\'';
}
