#include "tasks/task_file_io.h"

#include "core/unique_fd.h"
#include "tasks/in_place_rewrite.h"
#include "tasks/save_temp_file.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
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

// Gives the new file the owner and group of the one it replaces, where the system allows:
// root saving a user's task file would otherwise hand it to root. Anyone else may give a file
// only to themselves and to a group of their own, so then the group alone is tried, and what
// is refused (EPERM; EINVAL for an owner outside this user namespace) is left as it is, for the
// caller to see in the new file's owner. 0, or the error number of another failure.
int keepOwner(int fd, const struct stat &old)
{
    if (::fchown(fd, old.st_uid, old.st_gid) == 0)
        return 0;
    if (errno == EPERM && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0)
        return 0;
    return errno == EPERM || errno == EINVAL ? 0 : errno;
}

// Whether the file fd has the owner and group of old.
bool hasOwnerOf(int fd, const struct stat &old)
{
    struct stat now { };
    return ::fstat(fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid;
}

// What a new file for the save came to.
enum class NewFile { Renamed, OwnerNotKept };

// Fills the new file temp, flushes it to disk and renames it over target. old, when given, is
// the file being replaced: the new one takes its owner and permissions, and when the owner or
// the group cannot be kept the new file goes again and nothing is renamed (OwnerNotKept).
//
// The rename gives target a new inode. Other hard links to the old file are not followed: they
// keep the old content (and the old owner and permissions), as after any editor that saves by
// renaming.
NewFile fillAndRename(
    SaveTempFile &temp, const QByteArray &bytes, const QString &path, const QString &target, const struct stat *old)
{
    auto removeTemp = qScopeGuard([&] { ::unlink(temp.name.constData()); });
    const int fd = temp.fd.get();
    if (old) {
        // First, before any byte is written: another user's file is rewritten in place instead.
        const int error = keepOwner(fd, *old);
        if (error)
            throw fileError(u"write", path, systemReason(error));
        if (!hasOwnerOf(fd, *old))
            return NewFile::OwnerNotKept;
        // After the owner, whose change clears set-user-ID bits. A failure is ignored, as the
        // save always has: the file then keeps the private mode of a new temporary file.
        ::fchmod(fd, old->st_mode & 0777);
    }
    int error = writeAll(fd, bytes);
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (!error)
        error = temp.fd.close();
    // Still locked through the second descriptor: no cleaner takes the file before its rename.
    if (!error && ::rename(temp.name.constData(), native(target).constData()) != 0)
        error = errno;
    if (error)
        throw fileError(u"write", path, systemReason(error));
    removeTemp.dismiss();
    return NewFile::Renamed;
}

QString keptName(const QString &path, const QString &suffix, int attempt)
{
    QString kept = path + suffix;
    if (attempt > 1)
        kept += u'.' + QString::number(attempt);
    return kept;
}

} // namespace

void rewriteFile(const QByteArray &bytes, const QString &path)
{
    requireWritableIfPresent(path);
    const QString target = finalTarget(path);
    // A save of this file killed part-way in place is finished first: its journal would
    // otherwise stay for a file whose inode this save replaces.
    recoverInterruptedRewrite(target);
    struct stat old { };
    const QByteArray targetName = native(target);
    const bool exists = ::stat(targetName.constData(), &old) == 0;
    removeStaleSaveTempFiles(targetName);
    // A new file is private until it has the old file's owner and permissions.
    SaveTempFile temp = createSaveTempFile(targetName, exists ? 0600 : 0666);
    if (!temp.fd.isOpen()) {
        const int error = errno;
        // A folder that refuses new files, with a task file the operator may write.
        if (error == EACCES && exists) {
            rewriteInPlace(bytes, path, target);
            return;
        }
        throw fileError(u"create", path, systemReason(error));
    }
    // Another user's file, or one of a group that is not the saver's: in place it keeps them.
    if (fillAndRename(temp, bytes, path, target, exists ? &old : nullptr) == NewFile::OwnerNotKept)
        rewriteInPlace(bytes, path, target);
}

void replaceName(const QByteArray &bytes, const QString &path)
{
    const QByteArray name = native(path);
    removeStaleSaveTempFiles(name);
    SaveTempFile temp = createSaveTempFile(name, 0666);
    if (!temp.fd.isOpen())
        throw fileError(u"create", path, systemReason(errno));
    fillAndRename(temp, bytes, path, path, nullptr);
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
