#include "tasks/task_line.h"

#include "tasks/editor_values.h"
#include "tasks/schedule_list.h"

QStringList SplitTaskLine(QStringView line)
{
    return cutPieces(line, u'|');
}

QString trimControlChars(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20)
        --end;
    return text.sliced(begin, end - begin).toString();
}

std::optional<qsizetype> FindTaskLine(const QStringList &taskLines, QStringView name)
{
    for (qsizetype i = 0; i < taskLines.size(); ++i) {
        const QString &line = taskLines[i];
        const qsizetype bar = line.indexOf(u'|');
        const QStringView key = bar < 0 ? QStringView() : QStringView(line).first(bar);
        if (key == name)
            return i;
    }
    return std::nullopt;
}

QString CollectMinutes(const std::array<bool, kMinutesPerHour> &selection)
{
    QString result;
    for (int minute = 0; minute < kMinutesPerHour; ++minute) {
        if (!selection[size_t(minute)])
            continue;
        if (!result.isEmpty())
            result.append(u',');
        result.append(QString::number(minute));
    }
    return result;
}

QString ComposeTaskLine(const EditorValues &values)
{
    QStringList fields(TaskField::kCount);
    fields[TaskField::kName] = trimControlChars(values.name);
    fields[TaskField::kMinutes] = CollectMinutes(values.minutes);
    fields[TaskField::kHours] = trimControlChars(values.hourList);
    fields[TaskField::kWeekdays] = trimControlChars(values.weekdayList);
    fields[TaskField::kDays] = trimControlChars(values.dayList);
    fields[TaskField::kLastRun] = QString();
    fields[TaskField::kEnabled] = (values.enabled ? kEnabledText : kDisabledText).toString();
    fields[TaskField::kAddress] = values.address;
    return fields.join(u'|');
}
