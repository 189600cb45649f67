#include "interchange/export_files.h"

#include "interchange/export_schedule.h"

using namespace Qt::StringLiterals;

QString exportFileMark(QStringView kind)
{
    return u"# chengyu-tasks --export "_s + kind + u':';
}

QString describeSkipped(const SkippedTask &task)
{
    return u"第"_s + QString::number(task.lineNumber) + u"行 任务 '"_s + printableText(task.name) + u"' 未导出: "_s
        + task.reason;
}

QByteArray skippedTaskLines(const QList<SkippedTask> &skipped)
{
    QByteArray bytes;
    for (const SkippedTask &task : skipped)
        bytes += (u"# "_s + describeSkipped(task) + u'\n').toUtf8();
    return bytes;
}
