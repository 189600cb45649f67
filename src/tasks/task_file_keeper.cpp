#include "tasks/task_file_keeper.h"

#include "core/app_error.h"
#include "tasks/in_place_rewrite.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

const QString kUnreadableSuffix = u".unreadable"_s;
const QString kChangedSuffix = u".changed"_s;

// The bytes of the file when it loads now, with its owner and permissions in status.
std::optional<QByteArray> bytesIfItLoads(const QString &path, struct stat &status)
{
    try {
        QByteArray bytes = readRegularFile(path, &status);
        if (decodeTaskFileText(bytes))
            return bytes;
    } catch (const AppError &) {
    }
    return std::nullopt;
}

// What stands under path when it is not a regular file, in the window's words; empty for a
// regular file and for nothing at all.
QString notRegularFileKind(const QString &path)
{
    struct stat status { };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || S_ISREG(status.st_mode))
        return QString();
    if (S_ISFIFO(status.st_mode))
        return u"命名管道"_s;
    if (S_ISDIR(status.st_mode))
        return u"文件夹"_s;
    if (S_ISSOCK(status.st_mode))
        return u"套接字"_s;
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return u"设备文件"_s;
    return u"特殊文件"_s;
}

} // namespace

TaskFileKeeper::TaskFileKeeper(QString path) : m_path(std::move(path)) { }

void TaskFileKeeper::load(QStringList &list)
{
    m_keepFirst = TaskFileKept::Nothing;
    m_knownDigest.reset();
    if (!QFileInfo::exists(m_path))
        return;
    try {
        TaskFileContent content = readTaskFile(m_path);
        list = std::move(content.lines);
        m_knownDigest = digestOf(content.bytes);
        if (!content.whole)
            m_keepFirst = TaskFileKept::LoadDroppedContent;
    } catch (...) {
        m_keepFirst = TaskFileKept::LoadFailed;
        throw;
    }
}

TaskFileWrite TaskFileKeeper::prepareWrite()
{
    // Nothing to keep where nothing stands (a dangling link counts as nothing, as for the load).
    if (!QFileInfo::exists(m_path))
        return TaskFileWrite(*this, {}, TaskFileKept::Nothing);
    // The start-up error box has named a file that did not load; what stands there now is
    // kept as it is, whatever its kind.
    if (m_keepFirst == TaskFileKept::LoadFailed)
        return TaskFileWrite(*this, setAsideByName(m_path, kUnreadableSuffix), m_keepFirst);
    if (const QString kind = notRegularFileKind(m_path); !kind.isEmpty()) {
        return TaskFileWrite(*this, setAsideByName(m_path, kUnreadableSuffix), TaskFileKept::NotARegularFile, kind);
    }
    if (m_keepFirst != TaskFileKept::Nothing)
        return TaskFileWrite(*this, setAsideByName(m_path, kUnreadableSuffix), m_keepFirst);
    recoverInterruptedRewrite(m_path);
    struct stat status { };
    const std::optional<QByteArray> bytes = bytesIfItLoads(m_path, status);
    if (!bytes)
        return TaskFileWrite(*this, setAsideByName(m_path, kUnreadableSuffix), TaskFileKept::ChangedOnDisk);
    if (digestOf(*bytes) != m_knownDigest) {
        return TaskFileWrite(
            *this, setAsideByCopy(m_path, kChangedSuffix, *bytes, status), TaskFileKept::ChangedOnDisk);
    }
    return TaskFileWrite(*this, {}, TaskFileKept::Nothing);
}

TaskFileWrite::TaskFileWrite(TaskFileKeeper &keeper, Aside aside, TaskFileKept kept, QString keptKind)
    : m_keeper(&keeper), m_aside(std::move(aside)), m_kept(kept), m_keptKind(std::move(keptKind))
{
}

TaskFileWrite::TaskFileWrite(TaskFileWrite &&other) noexcept
    : m_keeper(other.m_keeper),
      m_aside(std::move(other.m_aside)),
      m_kept(other.m_kept),
      m_keptKind(std::move(other.m_keptKind)),
      m_pending(other.m_pending)
{
    other.m_pending = false;
}

TaskFileWrite::~TaskFileWrite()
{
    if (m_pending)
        takeBack();
}

void TaskFileWrite::takeBack()
{
    undoAside(m_aside, m_keeper->m_path);
    m_aside = {};
    m_kept = TaskFileKept::Nothing;
    m_keptKind.clear();
    m_pending = false;
}

void TaskFileWrite::commit(const QStringList &taskLines)
{
    const QByteArray bytes = encodeTaskFile(taskLines);
    const bool newFile = m_aside.method == Aside::Method::Link || m_aside.method == Aside::Method::Rename;
    try {
        if (newFile)
            replaceName(bytes, m_keeper->m_path);
        else
            rewriteFile(bytes, m_keeper->m_path);
    } catch (...) {
        takeBack();
        throw;
    }
    m_pending = false;
    m_keeper->m_keepFirst = TaskFileKept::Nothing;
    m_keeper->m_knownDigest = digestOf(bytes);
}

QString TaskFileWrite::keptPath() const
{
    return m_aside.path.isEmpty() ? QString() : fullPath(m_aside.path);
}
