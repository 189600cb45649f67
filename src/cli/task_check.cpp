#include "cli/task_check.h"

#include "core/app_error.h"
#include "tasks/editor_values.h"
#include "tasks/integer_text.h"
#include "tasks/schedule_list.h"
#include "tasks/task_line.h"
#include "tasks/task_validation.h"

#include <QHash>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

bool isBlankLine(QStringView line)
{
    return std::all_of(line.begin(), line.end(), [](QChar c) { return c.unicode() <= 0x20; });
}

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

// The due rule's integer test over the lists it converts, in its order.
std::optional<QString> cycleProblem(const TaskRecord &fields)
{
    if (fields.size() <= TaskField::kEnabled || fields.at(TaskField::kEnabled) == kDisabledText)
        return std::nullopt;
    for (const int field : {TaskField::kDays, TaskField::kWeekdays, TaskField::kHours, TaskField::kMinutes}) {
        for (const QString &element : splitScheduleList(fields.at(field))) {
            if (!parseIntegerText(element)) {
                try {
                    strToInt(element);
                } catch (...) {
                    return u"产生错误"_s + currentErrorMessage();
                }
            }
        }
    }
    return std::nullopt;
}

} // namespace

QList<TaskLineProblem> checkTaskLines(const QStringList &lines)
{
    // The table has one row per line, blank ones included; its name column is the name field.
    QHash<QString, qsizetype> nameCounts;
    for (const QString &line : lines)
        ++nameCounts[SplitTaskLine(line).value(TaskField::kName)];

    QList<TaskLineProblem> problems;
    for (qsizetype row = 0; row < lines.size(); ++row) {
        if (isBlankLine(lines.at(row)))
            continue;
        const TaskRecord fields = SplitTaskLine(lines.at(row));
        if (const std::optional<QString> message = editorProblem(fields, nameCounts))
            problems.append({row + 1, *message});
        if (const std::optional<QString> message = cycleProblem(fields))
            problems.append({row + 1, *message});
    }
    return problems;
}
