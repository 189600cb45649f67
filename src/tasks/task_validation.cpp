#include "tasks/task_validation.h"

#include "core/app_error.h"
#include "tasks/schedule_list.h"
#include "tasks/task_line.h"

using namespace Qt::StringLiterals;

void ValidateTask(EditorValues &values, const QString &name, const QString &editedName, const QStringList &tableNames,
    std::optional<int> selectedRow)
{
    // A name of blanks only counts as empty: it would be stored as the empty name, which the
    // editor can then neither save again nor tell apart in the table.
    if (trimControlChars(values.name).isEmpty())
        throw AppError(u"任务名不能为空！"_s);

    if (QStringView(values.address).left(4) != u"http")
        throw AppError(u"网址应以http开头"_s);

    values.dayList = NormalizeNumberList(values.dayList);
    values.weekdayList = NormalizeNumberList(values.weekdayList);
    values.hourList = NormalizeNumberList(values.hourList);

    for (qsizetype row = 0; row < tableNames.size(); ++row) {
        if (tableNames[row] != name)
            continue;
        const bool ownRow = !editedName.isEmpty() && selectedRow && *selectedRow == row;
        if (!ownRow)
            throw AppError(u"任务名不能重复"_s);
    }

    if (CollectMinutes(values.minutes).isEmpty())
        throw AppError(u"分钟数不能为空"_s);

    // The task line has no quoting: a "|" or a line break in the name or the address would
    // split the task into other fields or lines when it is read back.
    const auto breaksTheLine
        = [](QStringView text) { return text.contains(u'|') || text.contains(u'\r') || text.contains(u'\n'); };
    if (breaksTheLine(name) || breaksTheLine(values.address))
        throw AppError(u"任务名和网址不能包含“|”或换行符"_s);
}
