#include "interchange/export_schedule.h"

#include "tasks/integer_text.h"
#include "tasks/schedule_list.h"
#include "tasks/task_line.h"
#include "tasks/task_line_kind.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

struct ListRule {
    int field;
    const char16_t *label;
    int low;
    int high;
};

const ListRule kRules[] = {
    {TaskField::kMinutes, u"分钟", 0, 59},
    {TaskField::kHours, u"小时", 0, 23},
    {TaskField::kWeekdays, u"星期", 1, 7},
    {TaskField::kDays, u"日期", 1, 31},
};

// The element's value when it is written in plain decimal digits, or the reason it is not
// exportable. The integer test decides first, so the reason names what the due rule sees.
std::optional<int> readElement(QStringView element, const ListRule &rule, QString &reason)
{
    const QString shown = u"'"_s + printableText(element.toString()) + u"'"_s;
    const QString where = QString::fromUtf16(rule.label) + u"列表中的 "_s + shown;
    const std::optional<qint32> value = parseIntegerText(element);
    if (!value) {
        reason = where + u" 不是整数"_s;
        return std::nullopt;
    }
    const QStringView body = element.trimmed();
    if (body.contains(u'$') || body.contains(u'x') || body.contains(u'X')) {
        reason = where + u" 是十六进制"_s;
        return std::nullopt;
    }
    if (body.startsWith(u'-')) {
        reason = where + u" 是负数"_s;
        return std::nullopt;
    }
    if (*value < rule.low || *value > rule.high) {
        reason = where + u" 超出范围 "_s + QString::number(rule.low) + u'-' + QString::number(rule.high);
        return std::nullopt;
    }
    return *value;
}

std::optional<QList<int>> readList(QStringView text, const ListRule &rule, QString &reason)
{
    QList<int> values;
    PieceCutter cutter(text, u',');
    QStringView element;
    while (cutter.next(element)) {
        const std::optional<int> value = readElement(element, rule, reason);
        if (!value)
            return std::nullopt;
        values.append(*value);
    }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

} // namespace

QList<ExportTask> readExportTasks(const QStringList &taskLines, const LineRefusals &refused)
{
    QList<ExportTask> tasks;
    for (qsizetype i = 0; i < taskLines.size(); ++i) {
        const QString &line = taskLines[i];
        const TaskLineKind kind = taskLineKind(line);
        if (kind == TaskLineKind::Blank || kind == TaskLineKind::Disabled)
            continue;
        const QStringList fields = SplitTaskLine(line);
        ExportTask task;
        task.lineNumber = int(i + 1);
        task.name = fields.value(TaskField::kName);
        task.address = fields.value(TaskField::kAddress);
        const auto refusal = refused.constFind(task.lineNumber);
        if (kind == TaskLineKind::Short || refusal != refused.cend()) {
            task.reason = kind == TaskLineKind::Short ? kShortTaskLineText : *refusal;
            tasks.append(task);
            continue;
        }
        ExportSchedule schedule;
        QList<int> *const lists[] = {&schedule.minutes, &schedule.hours, &schedule.weekdays, &schedule.days};
        bool exact = true;
        for (size_t r = 0; r < std::size(kRules) && exact; ++r) {
            const std::optional<QList<int>> values = readList(fields[kRules[r].field], kRules[r], task.reason);
            if (values)
                *lists[r] = *values;
            else
                exact = false;
        }
        if (exact)
            task.schedule = schedule;
        tasks.append(task);
    }
    return tasks;
}

QString printableText(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\') {
            result.append(u"\\\\"_s);
        } else if (u < 0x20 || u == 0x7f) {
            result.append(u"\\x"_s + QString::number(u, 16).rightJustified(2, u'0'));
        } else if ((u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029) {
            result.append(u"\\u"_s + QString::number(u, 16).rightJustified(4, u'0'));
        } else {
            result.append(c);
        }
    }
    return result;
}

std::optional<QString> readPrintableText(QStringView shown)
{
    QString text;
    text.reserve(shown.size());
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i] != u'\\') {
            text.append(shown[i]);
            continue;
        }
        const QStringView rest = shown.sliced(i + 1);
        if (rest.startsWith(u'\\')) {
            text.append(u'\\');
            ++i;
            continue;
        }
        const qsizetype digits = rest.startsWith(u'x') ? 2 : rest.startsWith(u'u') ? 4 : 0;
        bool ok = digits > 0 && rest.size() > digits;
        const uint code = ok ? rest.sliced(1, digits).toUInt(&ok, 16) : 0;
        if (!ok)
            return std::nullopt;
        text.append(QChar(char16_t(code)));
        i += 1 + digits;
    }
    return text;
}
