#include "tasks/task_line_kind.h"

#include "tasks/schedule_list.h"
#include "tasks/task_line.h"

#include <algorithm>

TaskLineKind taskLineKind(QStringView line)
{
    if (std::all_of(line.begin(), line.end(), [](QChar c) { return c.unicode() <= 0x20; }))
        return TaskLineKind::Blank;
    // The fields up to the enabled text, cut as the due rule cuts them.
    PieceCutter cutter(line, u'|');
    QStringView field;
    int count = 0;
    while (count <= TaskField::kEnabled && cutter.next(field))
        ++count;
    if (count <= TaskField::kEnabled)
        return TaskLineKind::Short;
    return field == kDisabledText ? TaskLineKind::Disabled : TaskLineKind::Active;
}

QString stampKey(const QString &name)
{
    return name.toCaseFolded();
}
