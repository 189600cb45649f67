#include "cli/export_command.h"

#include "cli/export_folder_writer.h"
#include "core/app_error.h"
#include "export/crontab_export.h"
#include "export/kubernetes_export.h"
#include "export/systemd_export.h"
#include "tasks/task_file.h"

#include <QDir>
#include <QTimeZone>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// kind is one of the three names. The files go to the sink, as they are made where the export
// can hand them over one by one.
ExportResult makeExport(const QString &kind, const QStringList &lines, const ExportFileSink &sink)
{
    ExportResult result;
    if (kind == u"systemd")
        return exportToSystemd(lines, sink);
    if (kind == u"crontab") {
        result = exportToCrontab(lines);
    } else {
        // A cluster runs in UTC unless told: the CronJobs carry this machine's zone, the one the
        // window reads its schedule in.
        const KubernetesOptions options {
            QString::fromUtf8(QTimeZone::systemTimeZoneId()), u"chengyu-tasks:"_s + QStringLiteral(CHENGYU_VERSION)};
        result = exportToKubernetes(lines, options);
    }
    for (ExportFile &file : result.files)
        sink(std::move(file));
    result.files.clear();
    return result;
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
    const QDir dir(outDir.isEmpty() ? QDir::currentPath() : outDir);
    ExportFolderWriter writer(dir.absolutePath());
    const ExportResult result = makeExport(kind, lines, [&writer](ExportFile &&file) { writer.add(std::move(file)); });
    const ExportFolderWrite write = writer.finish();
    for (qsizetype i = 0; i < write.written.size(); ++i)
        messages << (write.replaced[i] ? u"已覆盖 "_s : u"已写入 "_s) << dir.absoluteFilePath(write.written[i])
                 << u'\n';
    if (!write.failure.isEmpty()) {
        messages << write.failure << Qt::endl;
        return ExportExit::kCannotWrite;
    }
    for (const SkippedTask &task : result.skipped)
        messages << describeSkipped(task) << u'\n';
    messages.flush();
    return result.skipped.isEmpty() ? ExportExit::kDone : ExportExit::kSkipped;
}
