#include "tasks/task_file_keeper.h"

#include "core/app_error.h"

#include <QFileInfo>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QString kUnreadableSuffix = u".unreadable"_s;

bool loadsNow(const QString &path)
{
    try {
        QStringList lines;
        LoadTaskFile(lines, path);
        return true;
    } catch (const AppError &) {
        return false;
    }
}

} // namespace

TaskFileKeeper::TaskFileKeeper(QString path) : m_path(std::move(path)) { }

void TaskFileKeeper::load(QStringList &list)
{
    m_keepFirst = TaskFileKept::Nothing;
    if (!QFileInfo::exists(m_path))
        return;
    try {
        LoadTaskFile(list, m_path);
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
    if (m_keepFirst != TaskFileKept::Nothing)
        return TaskFileWrite(*this, setAsideByName(m_path, kUnreadableSuffix), m_keepFirst);
    if (!loadsNow(m_path))
        return TaskFileWrite(*this, setAsideByName(m_path, kUnreadableSuffix), TaskFileKept::ChangedOnDisk);
    return TaskFileWrite(*this, {}, TaskFileKept::Nothing);
}

TaskFileWrite::TaskFileWrite(TaskFileKeeper &keeper, Aside aside, TaskFileKept kept)
    : m_keeper(&keeper), m_aside(std::move(aside)), m_kept(kept)
{
}

TaskFileWrite::TaskFileWrite(TaskFileWrite &&other) noexcept
    : m_keeper(other.m_keeper), m_aside(std::move(other.m_aside)), m_kept(other.m_kept), m_pending(other.m_pending)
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
}

QString TaskFileWrite::keptPath() const
{
    return m_aside.path.isEmpty() ? QString() : fullPath(m_aside.path);
}
