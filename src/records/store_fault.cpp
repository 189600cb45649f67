#include "records/store_fault.h"

#include "records/sql_connection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// SQLite's primary result codes.
constexpr int kSqlitePerm = 3;
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteNoMem = 7;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteIoErr = 10;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteFull = 13;
constexpr int kSqliteCantOpen = 14;
constexpr int kSqliteAuth = 23;
constexpr int kSqliteNotADatabase = 26;

QString errnoCause(int error, const QString &what)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return u"%1不存在"_s.arg(what);
    case EROFS:
        return u"文件系统只读"_s;
    case ENOSPC:
        return u"磁盘已满"_s;
    case EDQUOT:
        return u"超出磁盘配额"_s;
    default:
        return u"%1只读"_s.arg(what);
    }
}

// The cause as the file system shows it now, or "" when it shows none.
QString fileSystemCause(const QString &databasePath)
{
    const QFileInfo database(databasePath);
    const QByteArray folder = QFile::encodeName(database.absolutePath());
    struct stat folderStat { };
    if (::stat(folder.constData(), &folderStat) != 0)
        return errnoCause(errno, u"文件夹"_s);
    if (!S_ISDIR(folderStat.st_mode))
        return u"文件夹不存在"_s;
    struct statvfs disk { };
    const bool diskKnown = ::statvfs(folder.constData(), &disk) == 0;
    if (diskKnown && (disk.f_flag & ST_RDONLY) != 0)
        return u"文件系统只读"_s;
    // SQLite creates runs.db-wal and runs.db-shm beside runs.db, so the folder must take new files.
    if (::access(folder.constData(), W_OK | X_OK) != 0)
        return errnoCause(errno, u"文件夹"_s);
    // The process's file-size limit (ulimit -f): a write past it fails as an I/O error.
    struct rlimit sizeLimit { };
    const bool sizeLimited = ::getrlimit(RLIMIT_FSIZE, &sizeLimit) == 0 && sizeLimit.rlim_cur != RLIM_INFINITY;
    constexpr off_t kLargestPage = 65536;
    for (const QString &suffix : {QString(), u"-wal"_s, u"-shm"_s}) {
        const QString name = database.fileName() + suffix;
        const QByteArray path = QFile::encodeName(database.absoluteFilePath() + suffix);
        struct stat fileStat { };
        if (::lstat(path.constData(), &fileStat) != 0)
            continue;
        if (::access(path.constData(), R_OK | W_OK) != 0)
            return errnoCause(errno, name + u' ');
        if (sizeLimited && fileStat.st_size + kLargestPage > static_cast<off_t>(sizeLimit.rlim_cur))
            return u"超出文件大小限制"_s;
    }
    if (diskKnown && disk.f_bavail == 0)
        return u"磁盘已满"_s;
    return {};
}

} // namespace

QString RunStoreFault::text() const
{
    if (missing == 0)
        return u"执行记录无法保存（%1），目前尚未缺少记录。"_s.arg(cause);
    return u"执行记录无法保存（%1），已缺少 %2 条记录。"_s.arg(cause).arg(missing);
}

QString RunStoreFault::recoveredText() const
{
    if (missing == 0)
        return u"执行记录已恢复保存（此前%1）。"_s.arg(cause);
    return u"执行记录已恢复保存，此前缺少 %1 条记录（%2）。"_s.arg(missing).arg(cause);
}

QString movedAsideText(const QString &keptPath)
{
    return u"runs.db 已损坏或不是本程序的记录文件，原文件已保留为 %1，执行记录从新建的 runs.db 开始。"_s.arg(
        QDir::toNativeSeparators(keptPath));
}

QString storageFaultCause(const QSqlError &error, const QString &databasePath)
{
    // A failed commit comes without SQLite's code; its text is SQLite's fixed one.
    if (error.databaseText().contains(QLatin1String("database or disk is full")))
        return u"磁盘已满"_s;
    const int code = sqliteCode(error);
    switch (code) {
    case kSqliteFull:
        return u"磁盘已满"_s;
    case kSqliteBusy:
    case kSqliteLocked:
        return u"数据库被其他程序占用"_s;
    case kSqliteCorrupt:
    case kSqliteNotADatabase:
        return u"runs.db 已损坏"_s;
    case kSqliteNoMem:
        return u"内存不足"_s;
    default:
        break;
    }
    // The rest may come from the file system: SQLite does not hand on the errno.
    const QString seen = fileSystemCause(databasePath);
    if (!seen.isEmpty())
        return seen;
    switch (code) {
    case kSqliteReadOnly:
        return u"数据库只读"_s;
    case kSqliteCantOpen:
        return u"无法打开 runs.db"_s;
    case kSqliteIoErr:
        return u"磁盘读写出错"_s;
    case kSqlitePerm:
    case kSqliteAuth:
        return u"没有权限"_s;
    case 0:
        return u"数据库出错：%1"_s.arg(error.databaseText().isEmpty() ? error.text() : error.databaseText());
    default:
        return u"数据库出错（SQLite 错误码 %1）"_s.arg(code);
    }
}

RunStoreFaultFollower::Change RunStoreFaultFollower::follow(const RunStoreFault &fault)
{
    Change change;
    // Spells are numbered in order: an older snapshot that arrives late says nothing new.
    if (fault.episode == 0 || fault.episode < m_episode)
        return change;
    if (fault.episode > m_episode) {
        m_episode = fault.episode;
        m_endTold = false;
        change.began = true;
    }
    if (!fault.active && !m_endTold) {
        m_endTold = true;
        change.ended = true;
    }
    return change;
}
