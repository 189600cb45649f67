#include "cli/task_check.h"

#include "core/app_error.h"
#include "tasks/editor_values.h"
#include "tasks/integer_text.h"
#include "tasks/schedule_list.h"
#include "tasks/task_line.h"
#include "tasks/task_line_kind.h"
#include "tasks/task_validation.h"

#include <QHash>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The editor's load of the minute list into its list box, then its Save.
std::optional<QString> editorProblem(const TaskRecord &fields, const QHash<QString, qsizetype> &nameCounts)
{
    try {
        EditorValues values;
        values.name = fields.value(TaskField::kName);
        values.dayList = fields.value(TaskField::kDays);
        values.weekdayList = fields.value(TaskField::kWeekdays);
        values.hourList = fields.value(TaskField::kHours);
        values.address = fields.value(TaskField::kAddress);
        values.enabled = fields.value(TaskField::kEnabled) == kEnabledText;
        for (const QString &piece : splitScheduleList(fields.value(TaskField::kMinutes))) {
            const qint32 minute = strToInt(piece);
            if (minute < 0 || minute >= kMinutesPerHour)
                throw AppError(u"List index out of bounds (%1)"_s.arg(minute));
            values.minutes[static_cast<size_t>(minute)] = true;
        }
        // Whether the table holds another line's row with this name is all that the editor's
        // duplicate check looks at: it gets that one row (or none) rather than every row for
        // every line, which made a file of 10,000 tasks take a second.
        const QString name = trimControlChars(values.name);
        const qsizetype others = nameCounts.value(name) - (values.name == name ? 1 : 0);
        const QStringList otherRows = others > 0 ? QStringList {name} : QStringList();
        ValidateTask(values, name, values.name, otherRows, std::nullopt);
    } catch (...) {
        return currentErrorMessage();
    }
    return std::nullopt;
}

// The first element of a line's day, weekday, hour or minute list, in the due rule's order, that
// fails the integer test: what a cycle raises on when it reaches the line.
struct BadElement {
    int field;
    QString element;
};

std::optional<BadElement> firstBadElement(const TaskRecord &fields)
{
    for (const int field : {TaskField::kDays, TaskField::kWeekdays, TaskField::kHours, TaskField::kMinutes}) {
        for (const QString &element : splitScheduleList(fields.at(field))) {
            if (!parseIntegerText(element))
                return BadElement {field, element};
        }
    }
    return std::nullopt;
}

// The message of the error a function raises, or nothing when it raises none.
template<typename Step> std::optional<QString> raisedMessage(Step step)
{
    try {
        step();
    } catch (...) {
        return currentErrorMessage();
    }
    return std::nullopt;
}

// What the editor says when it meets the bad element: loading the minute list stops at it, and
// Save's normalisation of a day, weekday or hour list names the whole list.
std::optional<QString> editorMessageFor(const BadElement &bad, const TaskRecord &fields)
{
    if (bad.field == TaskField::kMinutes)
        return raisedMessage([&] { strToInt(bad.element); });
    return raisedMessage([&] { NormalizeNumberList(fields.at(bad.field)); });
}

// Said of each line whose name another line the worker tests spells only in other letter case.
const QString kSharedStampText
    = u"任务名与第%1行的任务名只差大小写，两行共用一个最后执行时间：同一分钟只执行排在前面的一行"_s;

} // namespace

QList<TaskLineProblem> checkTaskLines(const QStringList &lines)
{
    // The table has one row per line, blank ones included; its name column is the name field.
    QHash<QString, qsizetype> nameCounts;
    // The first line the worker tests under each stamp key, and the first under another spelling.
    struct StampHolders {
        qsizetype first = -1;
        qsizetype otherSpelling = -1;
    };
    QHash<QString, StampHolders> holders;
    QStringList names;
    QList<TaskLineKind> kinds;
    names.reserve(lines.size());
    kinds.reserve(lines.size());
    for (qsizetype row = 0; row < lines.size(); ++row) {
        const QString &name = names.emplace_back(SplitTaskLine(lines.at(row)).value(TaskField::kName));
        ++nameCounts[name];
        kinds.append(taskLineKind(lines.at(row)));
        if (kinds.last() != TaskLineKind::Active)
            continue;
        StampHolders &holder = holders[stampKey(name)];
        if (holder.first < 0)
            holder.first = row;
        else if (holder.otherSpelling < 0 && names.at(holder.first) != name)
            holder.otherSpelling = row;
    }

    QList<TaskLineProblem> problems;
    for (qsizetype row = 0; row < lines.size(); ++row) {
        const TaskLineKind kind = kinds.at(row);
        if (kind == TaskLineKind::Blank)
            continue;
        // Not a task for the worker, whatever its fields hold.
        if (kind == TaskLineKind::Short) {
            problems.append({row + 1, kShortTaskLineText});
            continue;
        }
        const TaskRecord fields = SplitTaskLine(lines.at(row));
        const std::optional<QString> editor = editorProblem(fields, nameCounts);
        if (editor)
            problems.append({row + 1, *editor});
        if (kind != TaskLineKind::Active)
            continue;
        // One bad element is one problem: the cycle's words only when the editor said something else.
        if (const std::optional<BadElement> bad = firstBadElement(fields)) {
            if (!editor || editor != editorMessageFor(*bad, fields))
                problems.append(
                    {row + 1, u"产生错误"_s + raisedMessage([&] { strToInt(bad->element); }).value_or(QString())});
        }
        const QString &name = names.at(row);
        const StampHolders holder = holders.value(stampKey(name));
        const qsizetype other = names.at(holder.first) != name ? holder.first : holder.otherSpelling;
        if (other >= 0)
            problems.append({row + 1, kSharedStampText.arg(other + 1)});
    }
    return problems;
}
