#include "records/retention.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;
constexpr qint64 kMin = std::numeric_limits<qint64>::min();
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
// Tasks with nothing to prune are looked at one after the other within one step for this long.
constexpr qint64 kTaskWalkBudgetMs = 2;
// Pages one step hands back to the file system at most.
constexpr int kVacuumPagesPerStep = 256;

using Key = std::pair<qint64, qint64>; // (started_utc_ms, id)

// The key of the row at offset (0: newest) of a task's rows, or of its failures.
std::optional<Key> nthNewest(
    QSqlDatabase &database, const QString &task, bool failuresOnly, int offset, QSqlError *error)
{
    QSqlQuery query(database);
    query.prepare(failuresOnly ? u"SELECT started_utc_ms, id FROM runs INDEXED BY runs_task_failures "
                                 u"WHERE task = ? AND outcome IN (1, 2) "
                                 u"ORDER BY started_utc_ms DESC, id DESC LIMIT 1 OFFSET ?"_s
                               : u"SELECT started_utc_ms, id FROM runs INDEXED BY runs_task_started WHERE task = ? "
                                 u"ORDER BY started_utc_ms DESC, id DESC LIMIT 1 OFFSET ?"_s);
    query.addBindValue(task);
    query.addBindValue(offset);
    if (!query.exec()) {
        *error = query.lastError();
        return std::nullopt;
    }
    if (!query.next())
        return std::nullopt;
    return Key {query.value(0).toLongLong(), query.value(1).toLongLong()};
}

} // namespace

RetentionRunner::RetentionRunner(QSqlDatabase database) : m_database(std::move(database)) { }

void RetentionRunner::startRound()
{
    m_phase = Phase::Tasks;
    m_task.reset();
    m_taskDone = true;
}

qint64 RetentionRunner::pragma(const QString &name) const
{
    QSqlQuery query(m_database);
    if (!query.exec(u"PRAGMA "_s + name) || !query.next())
        return 0;
    return query.value(0).toLongLong();
}

qint64 RetentionRunner::usedBytes() const
{
    return (pragma(u"page_count"_s) - pragma(u"freelist_count"_s)) * pragma(u"page_size"_s);
}

qint64 RetentionRunner::fileBytes() const
{
    return pragma(u"page_count"_s) * pragma(u"page_size"_s);
}

std::optional<QString> RetentionRunner::nextTask(QSqlError *error)
{
    // One index seek per task: no scan over the rows to list the names.
    QSqlQuery query(m_database);
    if (m_task) {
        query.prepare(u"SELECT task FROM runs INDEXED BY runs_task_started WHERE task > ? ORDER BY task LIMIT 1"_s);
        query.addBindValue(*m_task);
    } else {
        query.prepare(u"SELECT task FROM runs INDEXED BY runs_task_started ORDER BY task LIMIT 1"_s);
    }
    if (!query.exec()) {
        *error = query.lastError();
        return std::nullopt;
    }
    if (!query.next())
        return std::nullopt;
    return query.value(0).toString();
}

bool RetentionRunner::pruneTask(
    const QString &task, const RetentionPolicy &policy, qint64 nowUtcMs, int limit, int *deleted, QSqlError *error)
{
    // Rows below the cut go: the older of the age limit and the row-count limit.
    Key cut {kMin, kMin};
    if (policy.days > 0)
        cut = {nowUtcMs - policy.days * kDayMs, kMin};
    if (policy.maxRowsPerTask > 0) {
        QSqlError failed;
        const std::optional<Key> last = nthNewest(m_database, task, false, policy.maxRowsPerTask, &failed);
        if (failed.isValid()) {
            *error = failed;
            return false;
        }
        if (last) {
            // The row after the newest maxRowsPerTask goes, and all older ones.
            const Key oneAbove {last->first, last->second + 1};
            cut = std::max(cut, oneAbove);
        }
    }
    if (cut.first == kMin)
        return true;
    // Failures at or above this key are the newest keepFailuresPerTask and stay.
    Key keptFailures {kMax, kMax};
    if (policy.keepFailuresPerTask > 0) {
        QSqlError failed;
        const std::optional<Key> oldestKept
            = nthNewest(m_database, task, true, policy.keepFailuresPerTask - 1, &failed);
        if (failed.isValid()) {
            *error = failed;
            return false;
        }
        keptFailures = oldestKept.value_or(Key {kMin, kMin});
    }
    QSqlQuery query(m_database);
    query.prepare(
        u"DELETE FROM runs WHERE id IN ("
        u"SELECT id FROM runs INDEXED BY runs_task_started "
        u"WHERE task = :task AND started_utc_ms <= :cut_started AND (started_utc_ms, id) < (:cut_started, :cut_id) "
        u"AND NOT (outcome IN (1, 2) AND (started_utc_ms, id) >= (:kept_started, :kept_id)) "
        u"ORDER BY started_utc_ms, id LIMIT :limit)"_s);
    query.bindValue(u":task"_s, task);
    query.bindValue(u":cut_started"_s, cut.first);
    query.bindValue(u":cut_id"_s, cut.second);
    query.bindValue(u":kept_started"_s, keptFailures.first);
    query.bindValue(u":kept_id"_s, keptFailures.second);
    query.bindValue(u":limit"_s, limit);
    if (!query.exec()) {
        *error = query.lastError();
        return false;
    }
    *deleted = query.numRowsAffected();
    return true;
}

bool RetentionRunner::pruneOverCap(
    const RetentionPolicy &policy, int limit, int *deleted, bool *underCap, QSqlError *error)
{
    *underCap = policy.sizeCapBytes <= 0 || usedBytes() <= policy.sizeCapBytes;
    if (*underCap)
        return true;
    // Successes go first, then missed minutes, then cancelled runs; failures are left to the
    // age and per-task limits, which keep each task's newest.
    for (const int outcome : {0, 4, 3}) {
        QSqlQuery query(m_database);
        query.prepare(u"DELETE FROM runs WHERE id IN (SELECT id FROM runs INDEXED BY runs_outcome_started "
                      u"WHERE outcome = ? ORDER BY started_utc_ms, id LIMIT ?)"_s);
        query.addBindValue(outcome);
        query.addBindValue(limit);
        if (!query.exec()) {
            *error = query.lastError();
            return false;
        }
        *deleted = query.numRowsAffected();
        if (*deleted > 0)
            return true;
    }
    // Nothing left that the cap may take.
    *underCap = true;
    return true;
}

bool RetentionRunner::vacuumStep(bool *done, QSqlError *error)
{
    const qint64 free = pragma(u"freelist_count"_s);
    *done = free == 0;
    // Qt steps a statement without result columns once, and SQLite hands back one page per
    // step of incremental_vacuum: one page per run of the statement.
    QSqlQuery query(m_database);
    query.prepare(u"PRAGMA incremental_vacuum(1)"_s);
    for (qint64 page = 0; page < std::min<qint64>(free, kVacuumPagesPerStep); ++page) {
        if (!query.exec()) {
            *error = query.lastError();
            return false;
        }
    }
    return true;
}

RetentionRunner::Step RetentionRunner::step(const RetentionPolicy &policy, qint64 nowUtcMs, int rowsPerStep)
{
    Step result;
    if (m_phase == Phase::Done) {
        result.roundFinished = true;
        return result;
    }
    if (!m_database.transaction()) {
        result.ok = false;
        result.error = m_database.lastError();
        m_phase = Phase::Done;
        return result;
    }
    bool ok = true;
    QSqlError error;
    switch (m_phase) {
    case Phase::Tasks: {
        QElapsedTimer walk;
        walk.start();
        while (ok && result.rowsDeleted < rowsPerStep && walk.elapsed() < kTaskWalkBudgetMs) {
            if (m_taskDone) {
                m_task = nextTask(&error);
                ok = !error.isValid();
                if (!ok)
                    break;
                if (!m_task) {
                    m_phase = Phase::SizeCap;
                    break;
                }
                m_taskDone = false;
            }
            const int limit = rowsPerStep - result.rowsDeleted;
            int deleted = 0;
            ok = pruneTask(*m_task, policy, nowUtcMs, limit, &deleted, &error);
            result.rowsDeleted += deleted;
            m_taskDone = deleted < limit;
        }
        break;
    }
    case Phase::SizeCap: {
        bool underCap = false;
        ok = pruneOverCap(policy, rowsPerStep, &result.rowsDeleted, &underCap, &error);
        if (ok && underCap)
            m_phase = Phase::Vacuum;
        break;
    }
    case Phase::Vacuum: {
        bool done = false;
        ok = vacuumStep(&done, &error);
        if (ok && done)
            m_phase = Phase::Done;
        break;
    }
    case Phase::Done:
        break;
    }
    if (ok && !m_database.commit()) {
        ok = false;
        error = m_database.lastError();
    }
    if (!ok) {
        m_database.rollback();
        result.ok = false;
        result.error = error;
        result.rowsDeleted = 0;
        m_phase = Phase::Done;
    }
    result.roundFinished = m_phase == Phase::Done;
    return result;
}
