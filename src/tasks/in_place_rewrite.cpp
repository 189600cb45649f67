#include "tasks/in_place_rewrite.h"

#include "core/content_digest.h"
#include "core/unique_fd.h"
#include "tasks/file_calls.h"
#include "tasks/save_temp_file.h"

#include <QFile>
#include <QScopeGuard>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The journal's layout, as in_place_rewrite.h describes it. The digest at its end tells a
// journal that is not whole (a disk that lost a block) from one that is.
constexpr char kJournalMagic[] = "chengyu-tasks rewrite 1\n";
constexpr qsizetype kMagicLength = sizeof kJournalMagic - 1;
constexpr qsizetype kNumberLength = 8;
constexpr qsizetype kHeaderLength = kMagicLength + 4 * kNumberLength;
constexpr qsizetype kTrailerLength = 2 * kNumberLength;

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

void appendNumber(QByteArray &bytes, quint64 value)
{
    const quint64 little = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char *>(&little), sizeof little);
}

quint64 numberAt(QByteArrayView bytes, qsizetype at)
{
    return qFromLittleEndian<quint64>(bytes.data() + at);
}

struct Journal {
    quint64 device = 0;
    quint64 inode = 0;
    QByteArray oldBytes;
    QByteArray newBytes;
};

QByteArray composeJournal(const struct stat &file, const QByteArray &oldBytes, const QByteArray &newBytes)
{
    QByteArray bytes;
    bytes.reserve(kHeaderLength + oldBytes.size() + newBytes.size() + kTrailerLength);
    bytes.append(kJournalMagic, kMagicLength);
    appendNumber(bytes, quint64(file.st_dev));
    appendNumber(bytes, quint64(file.st_ino));
    appendNumber(bytes, quint64(oldBytes.size()));
    appendNumber(bytes, quint64(newBytes.size()));
    bytes.append(oldBytes);
    bytes.append(newBytes);
    const ContentDigest digest = digestOf(bytes);
    appendNumber(bytes, digest.low);
    appendNumber(bytes, digest.high);
    return bytes;
}

std::optional<Journal> parseJournal(QByteArrayView bytes)
{
    if (bytes.size() < kHeaderLength + kTrailerLength || !bytes.startsWith(QByteArrayView(kJournalMagic, kMagicLength)))
        return std::nullopt;
    const quint64 oldLength = numberAt(bytes, kMagicLength + 2 * kNumberLength);
    const quint64 newLength = numberAt(bytes, kMagicLength + 3 * kNumberLength);
    const quint64 available = quint64(bytes.size() - kHeaderLength - kTrailerLength);
    if (oldLength > available || newLength > available - oldLength || oldLength + newLength != available)
        return std::nullopt;
    const QByteArrayView covered = bytes.first(bytes.size() - kTrailerLength);
    const ContentDigest digest = digestOf(covered);
    if (digest.low != numberAt(bytes, covered.size()) || digest.high != numberAt(bytes, covered.size() + kNumberLength))
        return std::nullopt;
    Journal journal;
    journal.device = numberAt(bytes, kMagicLength);
    journal.inode = numberAt(bytes, kMagicLength + kNumberLength);
    journal.oldBytes = bytes.sliced(kHeaderLength, qsizetype(oldLength)).toByteArray();
    journal.newBytes = bytes.sliced(kHeaderLength + qsizetype(oldLength), qsizetype(newLength)).toByteArray();
    return journal;
}

// The journal's name for the file of status, or empty without a state folder. Not made here.
QString journalPathFor(const QString &folder, const struct stat &status)
{
    if (folder.isEmpty())
        return QString();
    return folder + u"/task-file-rewrite-"_s + QString::number(quint64(status.st_dev), 16) + u'-'
        + QString::number(quint64(status.st_ino), 16);
}

// Makes folder and the folders above it that are missing, each with mode 0700: 0, or the
// error number of the first one that cannot be made.
int makeFolders(const QString &folder)
{
    const QByteArray name = native(folder);
    struct stat status { };
    if (::stat(name.constData(), &status) == 0)
        return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    const qsizetype slash = folder.lastIndexOf(u'/');
    if (slash > 0) {
        if (const int error = makeFolders(folder.first(slash)); error != 0)
            return error;
    }
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

// Flushes a folder's entries to disk, so that a new or removed name there survives a crash.
void syncFolder(const QString &folder)
{
    const UniqueFd fd(::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.isOpen())
        ::fsync(fd.get());
}

int lockWithoutWaiting(int fd)
{
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// The journal of one rewrite, locked while it lasts. Whoever finishes the rewrite removes it;
// one that goes without finish() (a rewrite that could not be finished nor undone) leaves it for
// the next load.
class JournalHold {
public:
    JournalHold(QString folder, QString path, SaveTempFile file)
        : m_folder(std::move(folder)), m_path(std::move(path)), m_file(std::move(file))
    {
    }

    void finish()
    {
        ::unlink(native(m_path).constData());
        syncFolder(m_folder);
        m_file = {};
    }

private:
    QString m_folder;
    QString m_path;
    // Both descriptors open until the end: where flock is emulated with record locks (NFS),
    // closing either would drop the lock.
    SaveTempFile m_file;
};

// Writes, flushes and locks the journal for a rewrite of the file of status. Raises as
// rewriteInPlace says, naming the journal.
JournalHold beginJournal(
    const QString &path, const struct stat &status, const QByteArray &oldBytes, const QByteArray &newBytes)
{
    const QString folder = rewriteJournalFolder();
    if (folder.isEmpty())
        throw fileError(
            u"write", path, u"Neither XDG_STATE_HOME nor HOME is set: no folder for the rewrite's journal"_s);
    const QString journalPath = journalPathFor(folder, status);
    if (const int error = makeFolders(folder); error != 0)
        throw fileError(u"create", journalPath, systemReason(error));
    const QByteArray journalName = native(journalPath);
    // A temporary name first, so that a journal under its own name is always whole; and the
    // temporary files of journals killed while they were written go at the next one.
    removeStaleSaveTempFiles(journalName);
    SaveTempFile temp = createSaveTempFile(journalName, 0600);
    if (!temp.fd.isOpen())
        throw fileError(u"create", journalPath, systemReason(errno));
    auto removeTemp = qScopeGuard([&] { ::unlink(temp.name.constData()); });
    // fsync reports what a close would (NFS): the file stays open while the rewrite lasts.
    int error = writeAll(temp.fd.get(), composeJournal(status, oldBytes, newBytes));
    if (!error && ::fsync(temp.fd.get()) != 0)
        error = errno;
    // Never over a journal that another rewrite of the same file holds now.
    if (!error) {
        error = renameNoReplace(temp.name, journalName);
        if (error == EEXIST)
            error = EBUSY;
    }
    if (error)
        throw fileError(u"write", journalPath, systemReason(error));
    removeTemp.dismiss();
    syncFolder(folder);
    return JournalHold(folder, journalPath, std::move(temp));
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

// Overwrites the file fd, now length bytes long, with bytes from its start and flushes it: 0,
// or the error number. The space is reserved first: when that fails, the file is as it was.
// On a copy-on-write file system (btrfs) even an overwrite needs new blocks, which the
// reservation does not promise; the journal covers that case.
int overwrite(int fd, const QByteArray &bytes, off_t length)
{
    if (!bytes.isEmpty()) {
        if (const int error = ::posix_fallocate(fd, 0, off_t(bytes.size())); error != 0) {
            restoreLength(fd, length);
            return error;
        }
    }
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return errno;
    if (const int error = writeAll(fd, bytes); error != 0)
        return error;
    if (::ftruncate(fd, off_t(bytes.size())) != 0)
        return errno;
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Whether file is what a rewrite from oldBytes to newBytes killed part-way can leave: each
// byte the old one's or the new one's at its place (zeros where the reservation lengthened
// the file), no shorter than the shorter of the two and no longer than the longer.
bool isMixOf(QByteArrayView file, QByteArrayView oldBytes, QByteArrayView newBytes)
{
    if (file.size() < std::min(oldBytes.size(), newBytes.size())
        || file.size() > std::max(oldBytes.size(), newBytes.size()))
        return false;
    for (qsizetype i = 0; i < file.size(); ++i) {
        const char byte = file[i];
        const bool fromNew = i < newBytes.size() && byte == newBytes[i];
        const bool fromOld = i < oldBytes.size() ? byte == oldBytes[i] : byte == '\0';
        if (!fromNew && !fromOld)
            return false;
    }
    return true;
}

} // namespace

QString rewriteJournalFolder()
{
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG base directories ignore a relative path here.
    if (state.startsWith(u'/'))
        return state + u"/chengyu-tasks"_s;
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        return QString();
    return home + u"/.local/state/chengyu-tasks"_s;
}

void rewriteInPlace(const QByteArray &bytes, const QString &path, const QString &target)
{
    // Read as well as written: the journal keeps the old content.
    UniqueFd file(::open(native(target).constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isOpen())
        throw fileError(u"create", path, systemReason(errno));
    struct stat before { };
    if (::fstat(file.get(), &before) != 0)
        throw fileError(u"write", path, systemReason(errno));
    if (!S_ISREG(before.st_mode))
        throw fileError(u"create", path, systemReason(EINVAL));
    QByteArray oldBytes;
    if (const int error = readAll(file.get(), oldBytes); error != 0)
        throw fileError(u"write", path, systemReason(error));

    JournalHold journal = beginJournal(path, before, oldBytes, bytes);
    int error = overwrite(file.get(), bytes, before.st_size);
    if (!error)
        error = file.close();
    if (error) {
        // The old content back while the journal still holds it; should that fail as well, the
        // journal stays, and the next load finds the file torn and writes the new content.
        const UniqueFd again(::open(native(target).constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (again.isOpen() && overwrite(again.get(), oldBytes, before.st_size) == 0)
            journal.finish();
        throw fileError(u"write", path, systemReason(error));
    }
    journal.finish();
}

bool recoverInterruptedRewrite(const QString &path)
{
    struct stat status { };
    if (::stat(native(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const QString folder = rewriteJournalFolder();
    const QString journalPath = journalPathFor(folder, status);
    if (journalPath.isEmpty())
        return false;
    const QByteArray journalName = native(journalPath);
    // Open for writing where it may be: an exclusive lock emulated with record locks (NFS)
    // needs it.
    UniqueFd journalFile(::open(journalName.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!journalFile.isOpen() && errno == EACCES)
        journalFile.reset(::open(journalName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!journalFile.isOpen())
        return false; // the usual case: no journal
    struct stat journalStatus { };
    // A live rewrite holds its journal, and one that ended since has removed it.
    if (lockWithoutWaiting(journalFile.get()) != 0 || ::fstat(journalFile.get(), &journalStatus) != 0
        || journalStatus.st_nlink == 0)
        return false;
    const auto dropJournal = [&] {
        ::unlink(journalName.constData());
        syncFolder(folder);
    };
    QByteArray journalBytes;
    const std::optional<Journal> journal
        = readAll(journalFile.get(), journalBytes) == 0 ? parseJournal(journalBytes) : std::nullopt;
    if (!journal || journal->device != quint64(status.st_dev) || journal->inode != quint64(status.st_ino)) {
        dropJournal();
        return false;
    }

    UniqueFd file(::open(native(path).constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const int openError = file.isOpen() ? 0 : errno;
    QByteArray now;
    if (file.isOpen()) {
        if (const int error = readAll(file.get(), now); error != 0)
            throw fileError(u"write", path, systemReason(error));
    } else {
        now = readRegularFile(path);
    }
    if (now == journal->newBytes || now == journal->oldBytes || !isMixOf(now, journal->oldBytes, journal->newBytes)) {
        dropJournal();
        return false;
    }
    if (!file.isOpen())
        throw fileError(u"write", path, systemReason(openError));
    int error = overwrite(file.get(), journal->newBytes, off_t(now.size()));
    if (!error)
        error = file.close();
    if (error)
        throw fileError(u"write", path, systemReason(error));
    dropJournal();
    return true;
}
