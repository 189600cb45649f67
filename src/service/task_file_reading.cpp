#include "service/task_file_reading.h"

#include "core/app_error.h"
#include "core/file_name_codec.h"
#include "tasks/task_file_io.h"

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// What a path is when it is neither a regular file nor a folder; empty otherwise.
QString otherKind(const QString &path)
{
    struct stat status { };
    if (::stat(encodeFileName(path).constData(), &status) != 0)
        return QString();
    if (S_ISFIFO(status.st_mode))
        return u"命名管道（FIFO）"_s;
    if (S_ISCHR(status.st_mode))
        return u"字符设备"_s;
    if (S_ISBLK(status.st_mode))
        return u"块设备"_s;
    if (S_ISSOCK(status.st_mode))
        return u"套接字"_s;
    return QString();
}

} // namespace

TaskFileContent readCommandTaskFile(const QString &path)
{
    try {
        return readTaskFile(path);
    } catch (const AppError &) {
        const QString kind = otherKind(path);
        if (kind.isEmpty())
            throw;
        throw fileError(u"open", path, u"不是普通文件，而是"_s + kind);
    }
}
