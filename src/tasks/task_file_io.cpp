#include "tasks/task_file_io.h"

#include "core/unique_fd.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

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

// Writes all of bytes from the file offset on: 0, or the system's error number. A short
// write (the disk filling up) is followed by another, which then tells why.
int writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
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

// A rename over the file would succeed whatever the file's own permissions say, so ask the
// system first whether the file itself may be written, as a direct rewrite would have.
void requireWritableIfPresent(const QString &path)
{
    const int fd = ::open(native(path).constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    const int error = errno;
    if (error != ENOENT)
        throw fileError(u"create", path, systemReason(error));
}

// The file a name leads to through symbolic links (also one that does not exist yet), so that
// a save keeps the links and replaces the file at their end.
QString finalTarget(const QString &path)
{
    QString target = path;
    QFileInfo info(target);
    for (int hops = 0; info.isSymLink() && hops < 40; ++hops) {
        target = info.symLinkTarget();
        info.setFile(target);
    }
    return target;
}

// A new file "<target>.XXXXXX" beside target, created exclusively with mode (as open(2) takes
// it, so the umask applies). -1 with errno set when it cannot be made.
int createBeside(const QString &target, mode_t mode, QByteArray &name)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = native(target) + '.';
        for (int i = 0; i < 6; ++i)
            name += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Gives the new file the owner and group of the one it replaces, where the system allows:
// root saving a user's task file would otherwise hand it to root. Anyone else may give a file
// only to themselves and to a group of their own, so then the group alone is tried, and what
// is refused (EPERM; EINVAL for an owner outside this user namespace) is left as it is.
// 0, or the error number of another failure.
int keepOwner(int fd, const struct stat &old)
{
    if (::fchown(fd, old.st_uid, old.st_gid) == 0)
        return 0;
    if (errno == EPERM && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0)
        return 0;
    return errno == EPERM || errno == EINVAL ? 0 : errno;
}

// Fills the new file fd (named temp), flushes it to disk and renames it over target. old, when
// given, is the file being replaced: the new one takes its owner and permissions.
//
// The rename gives target a new inode. Other hard links to the old file are not followed: they
// keep the old content (and the old owner and permissions), as after any editor that saves by
// renaming.
void fillAndRename(int fd, const QByteArray &temp, const QByteArray &bytes, const QString &path, const QString &target,
    const struct stat *old)
{
    UniqueFd file(fd);
    auto removeTemp = qScopeGuard([&] { ::unlink(temp.constData()); });
    int error = writeAll(fd, bytes);
    if (!error && old) {
        error = keepOwner(fd, *old);
        // After the owner, whose change clears set-user-ID bits. A failure is ignored, as the
        // save always has: the file then keeps the private mode of a new temporary file.
        if (!error)
            ::fchmod(fd, old->st_mode & 0777);
    }
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (!error)
        error = file.close();
    if (!error && ::rename(temp.constData(), native(target).constData()) != 0)
        error = errno;
    if (error)
        throw fileError(u"write", path, systemReason(error));
    removeTemp.dismiss();
}

// Takes a file back to its length before a failed reservation, which may have lengthened it
// with zeros. Should that fail too, nothing else is left to try: only zeros follow the content.
void restoreLength(int fd, off_t length)
{
    struct stat now { };
    if (::fstat(fd, &now) != 0 || now.st_size == length)
        return;
    while (::ftruncate(fd, length) != 0 && errno == EINTR) { }
}

// Where the folder refuses new files but the file itself may be written, there is no atomic
// replacement: the file is rewritten where it stands. The space for the new content is reserved
// first, so a full disk or a file-size limit fails before any byte of the old content changes.
//
// What a kill or a crash during the rewrite still does: the file is left torn, the new bytes up
// to where the write had come and the old ones after them, or, when the write was done but the
// file not yet cut to its new length, the new content followed by the old content's tail. On a
// copy-on-write file system (btrfs) even an overwrite needs new blocks, which the reservation
// does not promise.
void rewriteInPlace(const QByteArray &bytes, const QString &path, const QString &target)
{
    UniqueFd file(::open(native(target).constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        throw fileError(u"create", path, systemReason(errno));
    struct stat before { };
    if (::fstat(file.get(), &before) != 0)
        throw fileError(u"write", path, systemReason(errno));
    if (!bytes.isEmpty()) {
        if (const int error = ::posix_fallocate(file.get(), 0, off_t(bytes.size())); error != 0) {
            restoreLength(file.get(), before.st_size);
            throw fileError(u"write", path, systemReason(error));
        }
    }
    int error = writeAll(file.get(), bytes);
    if (!error && ::ftruncate(file.get(), off_t(bytes.size())) != 0)
        error = errno;
    if (!error && ::fsync(file.get()) != 0)
        error = errno;
    if (!error)
        error = file.close();
    if (error)
        throw fileError(u"write", path, systemReason(error));
}

QString keptName(const QString &path, const QString &suffix, int attempt)
{
    QString kept = path + suffix;
    if (attempt > 1)
        kept += u'.' + QString::number(attempt);
    return kept;
}

// rename(2) that never replaces: 0, or the error number (EEXIST when to is taken).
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

} // namespace

QString fullPath(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

QString systemReason(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}

AppError fileError(QStringView action, const QString &path, const QString &reason)
{
    return AppError(u"Cannot "_s + action.toString() + u" file \""_s + fullPath(path) + u"\". "_s + reason);
}

QByteArray readRegularFile(const QString &path, struct stat *status)
{
    const QByteArray name = native(path);
    const auto refuseKind = [&](const struct stat &kind) {
        if (!S_ISREG(kind.st_mode))
            throw fileError(u"open", path, systemReason(S_ISDIR(kind.st_mode) ? EISDIR : EINVAL));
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
    bytes.reserve(qsizetype(opened.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw fileError(u"read", path, systemReason(errno));
        if (got == 0)
            return bytes;
        bytes.append(buffer, qsizetype(got));
    }
}

void rewriteFile(const QByteArray &bytes, const QString &path)
{
    requireWritableIfPresent(path);
    const QString target = finalTarget(path);
    struct stat old { };
    const bool exists = ::stat(native(target).constData(), &old) == 0;
    // A new file is private until it has the old file's owner and permissions.
    QByteArray temp;
    const int fd = createBeside(target, exists ? 0600 : 0666, temp);
    if (fd < 0) {
        const int error = errno;
        // A folder that refuses new files, with a task file the operator may write.
        if (error == EACCES && exists) {
            rewriteInPlace(bytes, path, target);
            return;
        }
        throw fileError(u"create", path, systemReason(error));
    }
    fillAndRename(fd, temp, bytes, path, target, exists ? &old : nullptr);
}

void replaceName(const QByteArray &bytes, const QString &path)
{
    QByteArray temp;
    const int fd = createBeside(path, 0666, temp);
    if (fd < 0)
        throw fileError(u"create", path, systemReason(errno));
    fillAndRename(fd, temp, bytes, path, path, nullptr);
}

Aside setAsideByName(const QString &path, const QString &suffix)
{
    const QByteArray from = native(path);
    for (int attempt = 1;; ++attempt) {
        const QString kept = keptName(path, suffix, attempt);
        const QByteArray to = native(kept);
        // Without following a symbolic link: the link is what stands under the name.
        if (::linkat(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), 0) == 0)
            return {Aside::Method::Link, kept};
        if (errno == EEXIST)
            continue;
        const int error = renameNoReplace(from, to);
        if (error == 0)
            return {Aside::Method::Rename, kept};
        if (error == EEXIST)
            continue;
        throw AppError(u"Cannot rename file \""_s + fullPath(path) + u"\" to \""_s + fullPath(kept) + u"\". "_s
            + systemReason(error));
    }
}

Aside setAsideByCopy(const QString &path, const QString &suffix, const QByteArray &bytes, const struct stat &status)
{
    for (int attempt = 1;; ++attempt) {
        const QString kept = keptName(path, suffix, attempt);
        const QByteArray name = native(kept);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            throw fileError(u"create", kept, systemReason(errno));
        UniqueFd file(fd);
        auto removeCopy = qScopeGuard([&] { ::unlink(name.constData()); });
        // The copy is as private as the file it keeps, and belongs to the same owner.
        int error = writeAll(fd, bytes);
        if (!error)
            error = keepOwner(fd, status);
        if (!error && ::fchmod(fd, status.st_mode & 0777) != 0)
            error = errno;
        if (!error && ::fsync(fd) != 0)
            error = errno;
        if (!error)
            error = file.close();
        if (error)
            throw fileError(u"write", kept, systemReason(error));
        removeCopy.dismiss();
        return {Aside::Method::Copy, kept};
    }
}

void undoAside(const Aside &aside, const QString &path)
{
    switch (aside.method) {
    case Aside::Method::None:
        return;
    case Aside::Method::Link:
    case Aside::Method::Copy:
        ::unlink(native(aside.path).constData());
        return;
    case Aside::Method::Rename:
        renameNoReplace(native(aside.path), native(path));
        return;
    }
}
