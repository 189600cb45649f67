#include "tasks/file_calls.h"

#include "core/unique_fd.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

QString fullPath(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

QString systemReason(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}

int renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // A file system without "no replace": look first, then rename.
    struct stat status { };
    if (::lstat(to.constData(), &status) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

AppError fileError(QStringView action, const QString &path, const QString &reason)
{
    return AppError(u"Cannot "_s + action.toString() + u" file \""_s + fullPath(path) + u"\". "_s + reason);
}

QString notRegularFileReason(mode_t mode)
{
    if (S_ISDIR(mode))
        return systemReason(EISDIR);
    if (S_ISFIFO(mode))
        return u"Is a FIFO, not a regular file"_s;
    if (S_ISSOCK(mode))
        return u"Is a socket, not a regular file"_s;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return u"Is a device, not a regular file"_s;
    return u"Not a regular file"_s;
}

int writeAll(int fd, QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return EIO;
        data += written;
        left -= written;
    }
    return 0;
}

int readAll(int fd, QByteArray &bytes)
{
    bytes.clear();
    struct stat status { };
    if (::fstat(fd, &status) == 0)
        bytes.reserve(qsizetype(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        bytes.append(buffer, qsizetype(got));
    }
}

QByteArray readRegularFile(const QString &path, struct stat *status)
{
    const QByteArray name = native(path);
    const auto refuseKind = [&](const struct stat &kind) {
        if (!S_ISREG(kind.st_mode))
            throw fileError(u"open", path, notRegularFileReason(kind.st_mode));
    };
    // Looked at before it is opened: opening a device can have effects of its own.
    struct stat early { };
    if (::stat(name.constData(), &early) == 0)
        refuseKind(early);
    // Never blocking, should a FIFO have taken the file's place since.
    UniqueFd file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        throw fileError(u"open", path, systemReason(errno));
    struct stat opened { };
    if (::fstat(file.get(), &opened) != 0)
        throw fileError(u"open", path, systemReason(errno));
    refuseKind(opened);
    if (status)
        *status = opened;
    QByteArray bytes;
    if (const int error = readAll(file.get(), bytes); error != 0)
        throw fileError(u"read", path, systemReason(error));
    return bytes;
}
