#include "interchange/kubernetes_export.h"

#include "interchange/cron_form.h"
#include "interchange/export_schedule.h"
#include "interchange/unique_names.h"

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kMaxCronJobName = 52;
// Room kept for the "-N" that tells apart two tasks of one name.
constexpr qsizetype kSuffixRoom = 7;

// The container's command. The address is never put into the script: it is its own argument,
// handed to the script as "$1".
QString commandList(const ExportTask &task, const CronForm &form)
{
    if (form.weekdayTest.isEmpty())
        return u"[\"chengyu-tasks\", \"--visit\", "_s + yamlQuote(task.address) + u']';
    const QString script = u"case $(date +%u) in "_s + weekdayPattern(form.weekdayTest)
        + u") exec chengyu-tasks --visit \"$1\";; esac"_s;
    return u"[\"/bin/sh\", \"-c\", "_s + yamlQuote(script) + u", \"sh\", "_s + yamlQuote(task.address) + u']';
}

QByteArray cronJobDocument(const ExportTask &task, const QString &name, const KubernetesOptions &options)
{
    const CronForm form = cronForm(*task.schedule);
    return (exportFileMark(u"kubernetes") + u" 第"_s + QString::number(task.lineNumber) + u"行\n"_s
        + u"apiVersion: batch/v1\nkind: CronJob\nmetadata:\n  name: "_s + name
        + u"\n  labels:\n    app.kubernetes.io/name: chengyu-tasks\n  annotations:\n    chengyu-tasks/task-name: "_s
        + yamlQuote(task.name) + u"\nspec:\n  schedule: "_s + yamlQuote(form.fields) + u"\n  timeZone: "_s
        + yamlQuote(options.timeZone)
        + u"\n  concurrencyPolicy: Forbid\n  startingDeadlineSeconds: 60\n  jobTemplate:\n    spec:\n"_s
          u"      backoffLimit: 0\n      template:\n        spec:\n          restartPolicy: Never\n"_s
          u"          containers:\n            - name: visit\n              image: "_s
        + yamlQuote(options.image) + u"\n              env:\n                - name: TZ\n                  value: "_s
        + yamlQuote(options.timeZone) + u"\n              command: "_s + commandList(task, form) + u'\n')
        .toUtf8();
}

} // namespace

QString yamlQuote(const QString &text)
{
    QString result = u"\""_s;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\' || u == u'"')
            result.append(u'\\').append(c);
        else if (u < 0x20 || u == 0x7f)
            result.append(u"\\x"_s + QString::number(u, 16).rightJustified(2, u'0'));
        else if ((u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029 || u == 0xfeff || u >= 0xfffe)
            result.append(u"\\u"_s + QString::number(u, 16).rightJustified(4, u'0'));
        else
            result.append(c);
    }
    return result + u'"';
}

QString cronJobStem(const QString &taskName)
{
    QString label;
    for (const QChar c : taskName) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9'))
            label.append(c);
        else if (u >= u'A' && u <= u'Z')
            label.append(QChar(u - u'A' + u'a'));
        else if (!label.isEmpty() && !label.endsWith(u'-'))
            label.append(u'-');
    }
    while (label.endsWith(u'-'))
        label.chop(1);
    const QString prefix = u"chengyu-"_s;
    const qsizetype room = kMaxCronJobName - kSuffixRoom - prefix.size();
    if (!label.isEmpty() && label == taskName && label.size() <= room)
        return prefix + label;
    const QString tag = shortHash(taskName);
    label = label.left(room - tag.size() - 1);
    while (label.endsWith(u'-'))
        label.chop(1);
    return prefix + (label.isEmpty() ? tag : label + u'-' + tag);
}

ExportResult exportToKubernetes(
    const QStringList &taskLines, const KubernetesOptions &options, const LineRefusals &refused)
{
    ExportResult result;
    UniqueNames names;
    QByteArray documents;
    for (const ExportTask &task : readExportTasks(taskLines, refused)) {
        if (!task.schedule) {
            result.skipped.append({task.lineNumber, task.name, task.reason});
            continue;
        }
        const QString name = names.claim(cronJobStem(task.name));
        documents += "---\n" + cronJobDocument(task, name, options);
    }
    const QByteArray head = (exportFileMark(u"kubernetes") + u" 每个启用的任务一个 CronJob\n"_s).toUtf8();
    result.files.append({kCronJobsFileName, head + skippedTaskLines(result.skipped) + documents});
    return result;
}
