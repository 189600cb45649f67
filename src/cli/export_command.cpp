#include "cli/export_command.h"

#include "cli/export_folder_writer.h"
#include "cli/task_check.h"
#include "cli/time_zone_name.h"
#include "core/app_error.h"
#include "core/file_name_codec.h"
#include "interchange/crontab_export.h"
#include "interchange/kubernetes_export.h"
#include "interchange/systemd_export.h"
#include "service/task_file_reading.h"

#include <QDir>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// kind is one of the three names. The files go to the sink, as they are made where the export
// can hand them over one by one.
ExportResult makeExport(const QString &kind, const QStringList &lines, const LineRefusals &refused,
    const QString &timeZone, const ExportFileSink &sink)
{
    ExportResult result;
    if (kind == u"systemd")
        return exportToSystemd(lines, sink, refused);
    if (kind == u"crontab") {
        result = exportToCrontab(lines, refused);
    } else {
        const KubernetesOptions options {timeZone, u"chengyu-tasks:"_s + QStringLiteral(CHENGYU_VERSION)};
        result = exportToKubernetes(lines, options, refused);
    }
    for (ExportFile &file : result.files)
        sink(std::move(file));
    result.files.clear();
    return result;
}

// --check's verdict of every line it refuses, its problems joined.
LineRefusals refusedLines(const QStringList &lines)
{
    LineRefusals refused;
    for (const TaskLineProblem &problem : checkTaskLines(lines)) {
        QString &reason = refused[int(problem.lineNumber)];
        reason += (reason.isEmpty() ? QString() : u"；"_s) + problem.message;
    }
    return refused;
}

// A cluster runs in UTC unless told: the CronJobs carry a zone by its IANA name, the one asked
// for or the one this machine reads its schedule in. Empty, with the words in `error`, when
// there is none.
QString cronJobZone(const QString &asked, QString &error)
{
    if (!asked.isEmpty()) {
        if (isIanaZoneName(asked, zoneFolder()))
            return asked;
        error = u"--time-zone 的值不是 IANA 时区名：%1（例如 Asia/Shanghai，名称见 %2）"_s.arg(asked, zoneFolder());
        return QString();
    }
    const MachineZone zone = machineZoneName();
    error = zone.error;
    return zone.name;
}

// The output folder as an absolute, clean path; relative to the working directory, every byte of
// whose name is kept (Qt's own reading of it where it cannot be read so).
QString outputFolder(const QString &outDir)
{
    if (outDir.startsWith(u'/'))
        return QDir::cleanPath(outDir);
    QString start = workingDirectoryName();
    if (start.isEmpty())
        start = QDir::currentPath();
    return QDir::cleanPath(outDir.isEmpty() ? start : start + u'/' + outDir);
}

} // namespace

int runExportCommand(const ExportRequest &request, QTextStream &out, QTextStream &errors)
{
    const QString &kind = request.kind;
    if (kind != u"systemd" && kind != u"crontab" && kind != u"kubernetes") {
        errors << u"未知的导出目标: "_s << kind << u" (可用: systemd, crontab, kubernetes)"_s << Qt::endl;
        return ExportExit::kUsage;
    }
    QStringList lines;
    try {
        lines = readCommandTaskFile(request.taskFilePath).lines;
    } catch (const AppError &error) {
        errors << error.message() << Qt::endl;
        return ExportExit::kNoInput;
    }
    QString zone;
    if (kind == u"kubernetes") {
        QString error;
        zone = cronJobZone(request.timeZone, error);
        if (zone.isEmpty()) {
            errors << error << Qt::endl;
            return ExportExit::kUsage;
        }
    }
    const QString folder = outputFolder(request.outDir);
    ExportFolderWriter writer(folder, exportFileMark(kind));
    const ExportResult result = makeExport(
        kind, lines, refusedLines(lines), zone, [&writer](ExportFile &&file) { writer.add(std::move(file)); });
    const ExportFolderWrite write = writer.finish();
    const QDir dir(folder);
    for (qsizetype i = 0; i < write.written.size(); ++i)
        out << (write.replaced[i] ? u"已覆盖 "_s : u"已写入 "_s) << dir.filePath(write.written[i]) << u'\n';
    for (const QString &name : write.removed)
        out << u"已删除 "_s << dir.filePath(name) << u'\n';
    out.flush();
    if (!write.failure.isEmpty()) {
        errors << write.failure << Qt::endl;
        return ExportExit::kCannotWrite;
    }
    for (const SkippedTask &task : result.skipped)
        errors << describeSkipped(task) << u'\n';
    errors.flush();
    return result.skipped.isEmpty() ? ExportExit::kDone : ExportExit::kSkipped;
}
