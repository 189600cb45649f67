#include "scheduler/folder_lock.h"

#include "core/app_error.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Read access is all flock needs, so a lock file that another user's copy created (root
// running the program in a user's folder, or the other way round) can be locked as well.
// O_CLOEXEC: a program this one starts (a browser for the tutorial page) must not inherit the
// open file and keep the folder locked after this process has gone. O_NONBLOCK: a FIFO put in
// the file's place must not block the Start.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

int openWithoutInterruption(const QByteArray &name, int flags)
{
    int fd = -1;
    do
        fd = ::open(name.constData(), flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int openLockFile(const QByteArray &name)
{
    int fd = ::open(name.constData(), kOpenFlags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
        // The umask may have taken read access from the others; every user that may run
        // tasks in this folder must be able to open the file to lock it.
        ::fchmod(fd, 0644);
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    return openWithoutInterruption(name, kOpenFlags);
}

// The task file, when it is a regular file: a FIFO or a device under its name is no lock, and
// is not even opened (a reader's open lets a blocked FIFO writer go on; a device's open may
// act).
int openTaskFile(const QByteArray &name)
{
    struct stat early { };
    if (::stat(name.constData(), &early) != 0 || !S_ISREG(early.st_mode))
        return -1;
    UniqueFd fd(openWithoutInterruption(name, kOpenFlags));
    struct stat status { };
    if (!fd.isOpen() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return fd.release();
}

enum class Outcome { Held, Busy, Unavailable };

// Locks the open file fd, without waiting; fd is kept in held when the lock is.
Outcome lockInto(UniqueFd fd, UniqueFd &held)
{
    if (!fd.isOpen())
        return Outcome::Unavailable;
    int result = 0;
    do
        result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0) {
        held = std::move(fd);
        return Outcome::Held;
    }
    // A file system without flock (some network ones) is as if the file could not be opened.
    return errno == EWOULDBLOCK ? Outcome::Busy : Outcome::Unavailable;
}

AppError busyError(const QString &lockFile, const QString &locked)
{
    if (locked == lockFile) {
        return AppError(u"另一个程序已在此文件夹中执行任务（锁文件 %1），不能再次开始！"_s.arg(
            QFileInfo(locked).absoluteFilePath()));
    }
    return AppError(
        u"另一个程序已在此文件夹中执行任务（它锁定了 %1），不能再次开始！"_s.arg(QFileInfo(locked).absoluteFilePath()));
}

} // namespace

bool FolderLock::acquire(const QString &path)
{
    if (isHeld())
        return true;
    // A folder where none of the three can be locked (a file system without flock, a folder
    // nobody may read without task.txt): the Start goes on without the lock rather than being
    // refused. Such a folder is one where the program has always run its tasks, and refusing
    // would stop that for a guard; only a lock that another copy holds is a reason to refuse.
    const QFileInfo lockInfo(path);
    const QString folder = lockInfo.absolutePath();
    const QString taskFile = path.endsWith(u".lock"_s) ? path.chopped(5) : QString();
    const struct Step {
        QString locked;
        UniqueFd FolderLock::*held;
        int (*open)(const QByteArray &);
    } steps[] = {
        {path, &FolderLock::m_lockFile, openLockFile},
        {folder, &FolderLock::m_folder,
            [](const QByteArray &name) { return openWithoutInterruption(name, kOpenFlags | O_DIRECTORY); }},
        {taskFile, &FolderLock::m_taskFile, openTaskFile},
    };
    for (const Step &step : steps) {
        if (lockInto(UniqueFd(step.open(QFile::encodeName(step.locked))), this->*step.held) == Outcome::Busy) {
            release();
            throw busyError(path, step.locked);
        }
    }
    return isHeld();
}

void FolderLock::release()
{
    // Closing the only descriptor of each open file releases its lock.
    m_lockFile.reset();
    m_folder.reset();
    m_taskFile.reset();
}
