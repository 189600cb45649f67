#include "interchange/crontab_export.h"

#include "interchange/cron_form.h"
#include "interchange/export_schedule.h"

using namespace Qt::StringLiterals;

namespace {

// Debian's cron reads a command of at most 1000 bytes; the line is kept under that as a whole.
constexpr qsizetype kMaxLineBytes = 999;

QString visitCommand(const ExportTask &task, const CronForm &form)
{
    QString visit = u"chengyu-tasks --visit "_s + shellQuote(task.address);
    if (form.weekdayTest.isEmpty())
        return visit;
    return u"case $(date +%u) in "_s + weekdayPattern(form.weekdayTest) + u") "_s + visit + u";; esac"_s;
}

} // namespace

QString cronEscapeCommand(const QString &shellCommand)
{
    QString result;
    result.reserve(shellCommand.size() + 8);
    for (const QChar c : shellCommand) {
        if (c == u'%' || c == u'\\')
            result.append(u'\\');
        result.append(c);
    }
    return result;
}

ExportResult exportToCrontab(const QStringList &taskLines, const LineRefusals &refused)
{
    ExportResult result;
    QString text = exportFileMark(u"crontab") + u" 本机时区的时间\n"_s;
    for (const ExportTask &task : readExportTasks(taskLines, refused)) {
        const SkippedTask about {task.lineNumber, task.name, task.reason};
        if (!task.schedule) {
            result.skipped.append(about);
            text += u"# "_s + describeSkipped(about) + u'\n';
            continue;
        }
        const CronForm form = cronForm(*task.schedule);
        const QString line = form.fields + u' ' + cronEscapeCommand(visitCommand(task, form));
        if (line.toUtf8().size() > kMaxLineBytes) {
            SkippedTask tooLong = about;
            tooLong.reason = u"crontab 行超过 "_s + QString::number(kMaxLineBytes) + u" 字节"_s;
            result.skipped.append(tooLong);
            text += u"# "_s + describeSkipped(tooLong) + u'\n';
            continue;
        }
        text += u"# 第"_s + QString::number(task.lineNumber) + u"行 任务 '"_s + printableText(task.name) + u"'\n"_s
            + line + u'\n';
    }
    result.files.append({kCrontabFileName, text.toUtf8()});
    return result;
}
