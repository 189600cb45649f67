#include "cli/import_command.h"

#include "core/app_error.h"
#include "core/file_name_codec.h"
#include "core/locale_codec.h"
#include "interchange/crontab_import.h"
#include "tasks/task_file_keeper.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The crontab's bytes, or nothing with the reason in `error`.
std::optional<QByteArray> readCrontab(const QString &path, QString &error)
{
    QFile file;
    if (path == u"-") {
        file.open(stdin, QIODevice::ReadOnly);
    } else {
        // By the name's own bytes, which need not be UTF-8; a pipe (<(crontab -l)) is read to its end.
        const int fd = ::open(encodeFileName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            error = u"无法读取 crontab 文件 %1：%2"_s.arg(path, qt_error_string(errno));
            if (fd >= 0)
                ::close(fd);
            return std::nullopt;
        }
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        error = u"无法读取 crontab 文件 %1：%2"_s.arg(path, file.errorString());
        return std::nullopt;
    }
    return bytes;
}

} // namespace

int runImportCommand(const ImportRequest &request, QTextStream &out, QTextStream &errors)
{
    QString error;
    const std::optional<QByteArray> bytes = readCrontab(request.crontabPath, error);
    if (!bytes) {
        errors << error << Qt::endl;
        return ImportExit::kNoInput;
    }
    TaskFileKeeper keeper(request.taskFilePath);
    QStringList lines;
    try {
        keeper.load(lines);
    } catch (const AppError &loadError) {
        errors << loadError.message() << Qt::endl;
        return ImportExit::kNoInput;
    }
    // A crontab is text in the locale's code page, as a task file without a mark is.
    const CrontabImport imported = importCrontab(decodeLocaleText(*bytes), lines);
    for (const ImportRefusal &refusal : imported.refused)
        errors << u"第%1行：%2"_s.arg(refusal.lineNumber).arg(refusal.reason) << u'\n';
    errors.flush();
    const int done = imported.refused.isEmpty() ? ImportExit::kDone : ImportExit::kSkipped;
    if (!request.dryRun && !imported.tasks.isEmpty()) {
        try {
            TaskFileWrite write = keeper.prepareWrite();
            // Nothing of the file is ever set aside here: the import adds to what it holds, and a
            // file it could not take in whole, or one just changed, stays as it is.
            if (write.kept() == TaskFileKept::ChangedOnDisk || write.kept() == TaskFileKept::NotARegularFile) {
                errors << u"%1 在读取之后被其他程序改动，没有写入；请再导入一次"_s.arg(request.taskFilePath)
                       << Qt::endl;
                return ImportExit::kCannotWrite;
            }
            if (write.kept() != TaskFileKept::Nothing) {
                errors << u"%1 中有未能读入的内容（NUL 之后的文字或无法解码的字节），导入会改变它，没有写入"_s.arg(
                    request.taskFilePath)
                       << Qt::endl;
                return ImportExit::kCannotWrite;
            }
            QStringList appended = lines;
            for (const ImportedTask &task : imported.tasks)
                appended.append(task.taskLine);
            write.commit(appended);
        } catch (const AppError &writeError) {
            errors << writeError.message() << Qt::endl;
            return ImportExit::kCannotWrite;
        }
    }
    for (const ImportedTask &task : imported.tasks)
        out << task.taskLine << u'\n';
    out.flush();
    return done;
}
