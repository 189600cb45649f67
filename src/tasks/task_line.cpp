#include "tasks/task_line.h"

#include "tasks/schedule_list.h"

using namespace Qt::StringLiterals;

namespace {

QStringList cutPieces(QStringView text, char16_t separator)
{
    QStringList pieces;
    PieceCutter cutter(text, separator);
    QStringView piece;
    while (cutter.next(piece))
        pieces.append(piece.toString());
    return pieces;
}

} // namespace

QStringList SplitTaskLine(QStringView line)
{
    return cutPieces(line, u'|');
}

QStringList splitScheduleList(QStringView text)
{
    return cutPieces(text, u',');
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

QString taskNameKey(QStringView line)
{
    const qsizetype bar = line.indexOf(u'|');
    return bar < 0 ? QString() : line.first(bar).toString();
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

QString ComposeTaskLine(const EditorValues &values)
{
    const QStringList fields {
        trimControlChars(values.name),
        CollectMinutes(values.minutes),
        trimControlChars(values.hourList),
        trimControlChars(values.weekdayList),
        trimControlChars(values.dayList),
        QString(),
        values.enabled ? u"是"_s : u"否"_s,
        values.address,
    };
    return fields.join(u'|');
}
