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
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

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
    do
        fd = ::open(name.constData(), kOpenFlags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

bool FolderLock::acquire(const QString &path)
{
    if (m_fd.isOpen())
        return true;
    // A folder that refuses the new file (read-only, full, not ours) or a file system without
    // flock: the Start goes on without the lock rather than being refused. Such a folder is
    // one where the program has always run its tasks (task.txt cannot be edited there, but an
    // existing one runs), and refusing would stop that for a guard; only a lock that another
    // copy holds is a reason to refuse.
    UniqueFd fd(openLockFile(QFile::encodeName(path)));
    if (!fd.isOpen())
        return false;
    int result = 0;
    do
        result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0) {
        m_fd = std::move(fd);
        return true;
    }
    const int error = errno;
    fd.reset();
    if (error == EWOULDBLOCK) {
        throw AppError(
            u"另一个程序已在此文件夹中执行任务（锁文件 %1），不能再次开始！"_s.arg(QFileInfo(path).absoluteFilePath()));
    }
    return false;
}

void FolderLock::release()
{
    // Closing the only descriptor of this open file releases its lock.
    m_fd.reset();
}
