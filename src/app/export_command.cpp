#include "app/export_command.h"

#include "core/app_error.h"
#include "export/crontab_export.h"
#include "export/kubernetes_export.h"
#include "export/systemd_export.h"
#include "tasks/task_file.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTimeZone>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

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

// Writes the bytes as the file's whole content, creating or truncating it; the system's reason on
// failure, else the empty text. Plain system calls: QFile's extra steps cost more than the
// write of a small unit file.
QString writeWholeFile(const QString &path, const QByteArray &content)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t written = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return reason;
        }
        done += written;
    }
    if (::close(fd) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString();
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
    // One listing of the folder rather than a look-up per file: an export writes thousands.
    const QStringList listed = dir.entryList(QDir::Files | QDir::System | QDir::Hidden);
    const QSet<QString> existing(listed.begin(), listed.end());
    for (const ExportFile &file : result.files) {
        const QString path = dir.absoluteFilePath(file.name);
        const QString failure = writeWholeFile(path, file.content);
        if (!failure.isEmpty()) {
            messages << u"无法写入文件: "_s << path << u" ("_s << failure << u')' << Qt::endl;
            return ExportExit::kCannotWrite;
        }
        messages << (existing.contains(file.name) ? u"已覆盖 "_s : u"已写入 "_s) << path << u'\n';
    }
    for (const SkippedTask &task : result.skipped)
        messages << describeSkipped(task) << u'\n';
    messages.flush();
    return result.skipped.isEmpty() ? ExportExit::kDone : ExportExit::kSkipped;
}
