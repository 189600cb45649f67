#include "tasks/save_temp_file.h"

#include <QRandomGenerator>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr qsizetype kRandomLength = 6;
constexpr char kInfix[] = ".tmp-";

// The folder part of a name ("." when it has none) and the file name in it.
struct SplitName {
    QByteArray folder;
    QByteArray file;
};

SplitName splitName(const QByteArray &name)
{
    const qsizetype slash = name.lastIndexOf('/');
    if (slash < 0)
        return {QByteArrayLiteral("."), name};
    return {slash == 0 ? QByteArrayLiteral("/") : name.first(slash), name.sliced(slash + 1)};
}

int lockWithoutWaiting(int fd)
{
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

bool isLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

bool isSaveTempFileName(const QByteArray &fileName, const QByteArray &finalName)
{
    const QByteArray prefix = splitName(finalName).file + kInfix;
    if (fileName.size() != prefix.size() + kRandomLength || !fileName.startsWith(prefix))
        return false;
    for (const char c : fileName.sliced(prefix.size())) {
        if (!isLetterOrDigit(c))
            return false;
    }
    return true;
}

SaveTempFile createSaveTempFile(const QByteArray &finalName, mode_t mode)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        SaveTempFile temp;
        temp.name = finalName + kInfix;
        for (qsizetype i = 0; i < kRandomLength; ++i)
            temp.name += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
        temp.fd.reset(::open(temp.name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
        if (!temp.fd.isOpen()) {
            if (errno == EEXIST)
                continue;
            return temp;
        }
        const int error = lockWithoutWaiting(temp.fd.get());
        // A cleaner came between the creation and the lock: it removes this file, so another
        // one is made. Without flock (some network file systems) the file goes on unlocked.
        if (error == EWOULDBLOCK)
            continue;
        struct stat status { };
        if (::fstat(temp.fd.get(), &status) == 0 && status.st_nlink == 0)
            continue; // a cleaner had the lock and removed the file before ours was taken
        temp.lock.reset(::fcntl(temp.fd.get(), F_DUPFD_CLOEXEC, 0));
        if (!temp.lock.isOpen()) {
            const int dupError = errno;
            ::unlink(temp.name.constData());
            temp.fd.reset();
            errno = dupError;
            return temp;
        }
        return temp;
    }
    errno = EEXIST;
    return {};
}

void removeStaleSaveTempFiles(const QByteArray &finalName)
{
    const SplitName split = splitName(finalName);
    const UniqueFd folder(::open(split.folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen())
        return;
    DIR *listing = ::fdopendir(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!listing)
        return;
    // readdir is safe on a stream that only this call reads.
    while (const dirent *entry = ::readdir(listing)) { // NOLINT(concurrency-mt-unsafe)
        const QByteArray name(entry->d_name);
        if (!isSaveTempFileName(name, finalName))
            continue;
        const UniqueFd file(
            ::openat(folder.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened { };
        if (!file.isOpen() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
            continue;
        if (lockWithoutWaiting(file.get()) != 0)
            continue; // a live save's, or a file system without locks: left alone
        // Only the file that was locked: the name may have been given to another since.
        struct stat named { };
        if (::fstatat(folder.get(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev
            && named.st_ino == opened.st_ino)
            ::unlinkat(folder.get(), name.constData(), 0);
    }
    ::closedir(listing);
}
