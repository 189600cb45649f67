#include "app/export_command.h"

#include "core/app_error.h"
#include "export/crontab_export.h"
#include "export/kubernetes_export.h"
#include "export/systemd_export.h"
#include "tasks/task_file.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace {

// kind is one of the three names.
ExportResult makeExport(const QString &kind, const QStringList &lines)
{
    if (kind == u"systemd")
        return exportToSystemd(lines);
    if (kind == u"crontab")
        return exportToCrontab(lines);
    // A cluster runs in UTC unless told: the CronJobs carry this machine's zone, the one the
    // window reads its schedule in.
    const KubernetesOptions options {
        QString::fromUtf8(QTimeZone::systemTimeZoneId()), u"chengyu-tasks:"_s + QStringLiteral(CHENGYU_VERSION)};
    return exportToKubernetes(lines, options);
}

} // namespace

int runExportCommand(const QString &kind, const QString &taskFilePath, const QString &outDir, QTextStream &messages)
{
    if (kind != u"systemd" && kind != u"crontab" && kind != u"kubernetes") {
        messages << u"未知的导出目标: "_s << kind << u" (可用: systemd, crontab, kubernetes)"_s << Qt::endl;
        return ExportExit::kUsage;
    }
    QStringList lines;
    try {
        LoadTaskFile(lines, taskFilePath);
    } catch (const AppError &error) {
        messages << error.message() << Qt::endl;
        return ExportExit::kNoInput;
    }
    const ExportResult result = makeExport(kind, lines);

    const QDir dir(outDir.isEmpty() ? QDir::currentPath() : outDir);
    if (!dir.mkpath(u"."_s)) {
        messages << u"无法创建输出文件夹: "_s << dir.absolutePath() << Qt::endl;
        return ExportExit::kCannotWrite;
    }
    for (const ExportFile &file : result.files) {
        const QString path = dir.absoluteFilePath(file.name);
        const bool existed = QFile::exists(path);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(file.content) != file.content.size()
            || !out.flush()) {
            messages << u"无法写入文件: "_s << path << u" ("_s << out.errorString() << u')' << Qt::endl;
            return ExportExit::kCannotWrite;
        }
        messages << (existed ? u"已覆盖 "_s : u"已写入 "_s) << path << u'\n';
    }
    for (const SkippedTask &task : result.skipped)
        messages << describeSkipped(task) << u'\n';
    messages.flush();
    return result.skipped.isEmpty() ? ExportExit::kDone : ExportExit::kSkipped;
}
