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
// One step works out further tasks' cuts while it has taken less than this; one cut walks a
// task's newest rows up to its row limit (about a millisecond for 5,000).
constexpr qint64 kCutBudgetMs = 1;
// Rows the old-rows walk looks at in one step at most, for each row it may delete.
constexpr int kRowsLookedAtPerDeleted = 20;
// Pages one step hands back to the file system at most, and for how long it does so. Moving a
// page dirties it, its parent and pointer-map pages, which the commit then writes: a step costs
// about 18 us a page in all, so 64 keep it near a millisecond (256 took 4 ms of CPU).
constexpr int kVacuumPagesPerStep = 64;
constexpr qint64 kVacuumBudgetNs = 1000 * 1000;

using Key = std::pair<qint64, qint64>; // (started_utc_ms, id)

bool isFailure(int outcome)
{
    return outcome == 1 || outcome == 2;
}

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
    m_phase = Phase::Cuts;
    m_task.reset();
    m_cuts.clear();
    m_newestCut = kMin;
    m_cursor.reset();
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

std::optional<RetentionRunner::Cut> RetentionRunner::cutOf(
    const QString &task, const RetentionPolicy &policy, qint64 nowUtcMs, QSqlError *error)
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
            return std::nullopt;
        }
        if (last) {
            // The row after the newest maxRowsPerTask goes, and all older ones.
            const Key oneAbove {last->first, last->second + 1};
            cut = std::max(cut, oneAbove);
        }
    }
    if (cut.first == kMin)
        return std::nullopt;
    // Failures at or above this key are the newest keepFailuresPerTask and stay.
    Key keptFailures {kMax, kMax};
    if (policy.keepFailuresPerTask > 0) {
        QSqlError failed;
        const std::optional<Key> oldestKept
            = nthNewest(m_database, task, true, policy.keepFailuresPerTask - 1, &failed);
        if (failed.isValid()) {
            *error = failed;
            return std::nullopt;
        }
        keptFailures = oldestKept.value_or(Key {kMin, kMin});
    }
    return Cut {cut, keptFailures};
}

bool RetentionRunner::findCuts(const RetentionPolicy &policy, qint64 nowUtcMs, QSqlError *error)
{
    // Rows deleted lie below their cut and are no kept failure, so deleting them moves neither
    // key; rows written meanwhile only make a key older than it would be now, which keeps more.
    QElapsedTimer walk;
    walk.start();
    do {
        m_task = nextTask(error);
        if (error->isValid())
            return false;
        if (!m_task) {
            m_phase = m_cuts.isEmpty() ? Phase::SizeCap : Phase::OldRows;
            return true;
        }
        const std::optional<Cut> cut = cutOf(*m_task, policy, nowUtcMs, error);
        if (error->isValid())
            return false;
        if (cut) {
            m_cuts.insert(*m_task, *cut);
            m_newestCut = std::max(m_newestCut, cut->cut.first);
        }
    } while (walk.elapsed() < kCutBudgetMs);
    return true;
}

bool RetentionRunner::pruneOldRows(int limit, int *deleted, QSqlError *error)
{
    // In time order across the tasks: rows that went in together lie together in the file and
    // its indexes, so a step writes a few pages instead of one for each row.
    const int lookAt = std::max(1, limit) * kRowsLookedAtPerDeleted;
    QSqlQuery scan(m_database);
    scan.setForwardOnly(true);
    scan.prepare(m_cursor ? u"SELECT started_utc_ms, id, task, outcome FROM runs INDEXED BY runs_started "
                            u"WHERE started_utc_ms <= ? AND started_utc_ms >= ? AND (started_utc_ms, id) > (?, ?) "
                            u"ORDER BY started_utc_ms, id LIMIT ?"_s
                          : u"SELECT started_utc_ms, id, task, outcome FROM runs INDEXED BY runs_started "
                            u"WHERE started_utc_ms <= ? ORDER BY started_utc_ms, id LIMIT ?"_s);
    scan.addBindValue(m_newestCut);
    if (m_cursor) {
        scan.addBindValue(m_cursor->first);
        scan.addBindValue(m_cursor->first);
        scan.addBindValue(m_cursor->second);
    }
    scan.addBindValue(lookAt);
    if (!scan.exec()) {
        *error = scan.lastError();
        return false;
    }
    std::vector<qint64> ids;
    int lookedAt = 0;
    while (static_cast<int>(ids.size()) < limit && scan.next()) {
        ++lookedAt;
        const Key key {scan.value(0).toLongLong(), scan.value(1).toLongLong()};
        m_cursor = key;
        const auto found = m_cuts.constFind(scan.value(2).toString());
        if (found == m_cuts.cend() || key >= found->cut)
            continue;
        if (isFailure(scan.value(3).toInt()) && key >= found->keptFailures)
            continue;
        ids.push_back(key.second);
    }
    const bool walkDone = static_cast<int>(ids.size()) < limit && lookedAt < lookAt;
    scan.finish();
    QSqlQuery remove(m_database);
    remove.prepare(u"DELETE FROM runs WHERE id = ?"_s);
    for (const qint64 id : ids) {
        remove.bindValue(0, id);
        if (!remove.exec()) {
            *error = remove.lastError();
            return false;
        }
    }
    *deleted = static_cast<int>(ids.size());
    if (walkDone)
        m_phase = Phase::SizeCap;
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

bool RetentionRunner::vacuumStep(int *pagesFreed, bool *done, QSqlError *error)
{
    const qint64 free = pragma(u"freelist_count"_s);
    *done = free == 0;
    QElapsedTimer spent;
    spent.start();
    // Qt steps a statement without result columns once, and SQLite hands back one page per
    // step of incremental_vacuum: one page per run of the statement.
    QSqlQuery query(m_database);
    query.prepare(u"PRAGMA incremental_vacuum(1)"_s);
    for (qint64 page = 0; page < std::min<qint64>(free, kVacuumPagesPerStep) && spent.nsecsElapsed() < kVacuumBudgetNs;
         ++page) {
        if (!query.exec()) {
            *error = query.lastError();
            return false;
        }
        ++*pagesFreed;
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
    result.phase = m_phase;
    switch (m_phase) {
    case Phase::Cuts:
        ok = findCuts(policy, nowUtcMs, &error);
        break;
    case Phase::OldRows:
        ok = pruneOldRows(rowsPerStep, &result.rowsDeleted, &error);
        break;
    case Phase::SizeCap: {
        bool underCap = false;
        ok = pruneOverCap(policy, rowsPerStep, &result.rowsDeleted, &underCap, &error);
        if (ok && underCap)
            m_phase = Phase::Vacuum;
        break;
    }
    case Phase::Vacuum: {
        bool done = false;
        ok = vacuumStep(&result.pagesFreed, &done, &error);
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
