#include "records/retention.h"

#include "records/runs_schema.h"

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
// One step works out further tasks' keys while it has taken less than this; a task's cut walks
// its newest rows up to its row limit (about a millisecond for 5,000).
constexpr qint64 kCutBudgetMs = 1;
// Rows a walk (old rows, or a tier of the size cap) looks at in one step at most, for each row
// it may delete.
constexpr int kRowsLookedAtPerDeleted = 20;
// Pages one step hands back to the file system at most, and for how long it does so. Moving a
// page dirties it, its parent and pointer-map pages, which the commit then writes: a step costs
// about 18 us a page in all, so 64 keep it near a millisecond (256 took 4 ms of CPU).
constexpr int kVacuumPagesPerStep = 64;
constexpr qint64 kVacuumBudgetNs = 1000 * 1000;

using Key = std::pair<qint64, qint64>; // (started_utc_ms, id)
constexpr Key kNone {kMin, kMin}; // every row lies at or above it
constexpr Key kAbove {kMax, kMax}; // every row lies below it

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
    m_keys.clear();
    m_newestCut = kMin;
    m_tier = CapTier::Successes;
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

qint64 RetentionRunner::databaseBudget(qint64 capBytes)
{
    return capBytes - RunsSchema::walLimitBytes(capBytes);
}

std::optional<RetentionRunner::TaskKeys> RetentionRunner::keysOf(
    const QString &task, const RetentionPolicy &policy, qint64 nowUtcMs, QSqlError *error)
{
    // Rows below the cut go: the older of the age limit and the row-count limit.
    Key cut = kNone;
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
    const bool capped = policy.sizeCapBytes > 0;
    if (cut == kNone && !capped)
        return std::nullopt;
    TaskKeys keys {.cut = cut, .keptFailures = kAbove, .newest = kAbove};
    // Failures at or above this key are the newest keepFailuresPerTask and stay.
    if (policy.keepFailuresPerTask > 0) {
        QSqlError failed;
        const std::optional<Key> oldestKept
            = nthNewest(m_database, task, true, policy.keepFailuresPerTask - 1, &failed);
        if (failed.isValid()) {
            *error = failed;
            return std::nullopt;
        }
        keys.keptFailures = oldestKept.value_or(kNone);
    }
    // Rows at or above this key are the task's newest keepNewestPerTask: the cap leaves them.
    if (capped && policy.keepNewestPerTask > 0) {
        QSqlError failed;
        const std::optional<Key> oldestNewest
            = nthNewest(m_database, task, false, policy.keepNewestPerTask - 1, &failed);
        if (failed.isValid()) {
            *error = failed;
            return std::nullopt;
        }
        keys.newest = oldestNewest.value_or(kNone);
    }
    return keys;
}

bool RetentionRunner::findKeys(const RetentionPolicy &policy, qint64 nowUtcMs, QSqlError *error)
{
    // Rows deleted lie below their cut, or are no task's newest, and are no kept failure, so
    // deleting them moves none of the keys; rows written meanwhile only make a key older than it
    // would be now, which keeps more. Tasks first written meanwhile have no keys and stay.
    QElapsedTimer spent;
    spent.start();
    do {
        m_task = nextTask(error);
        if (error->isValid())
            return false;
        if (!m_task) {
            m_phase = m_newestCut == kMin ? Phase::SizeCap : Phase::OldRows;
            return true;
        }
        const std::optional<TaskKeys> keys = keysOf(*m_task, policy, nowUtcMs, error);
        if (error->isValid())
            return false;
        if (keys) {
            m_keys.insert(*m_task, *keys);
            if (keys->cut != kNone)
                m_newestCut = std::max(m_newestCut, keys->cut.first);
        }
    } while (spent.elapsed() < kCutBudgetMs);
    return true;
}

bool RetentionRunner::walk(const Walk &rows, int limit, const std::function<bool(const Row &)> &goes, int *deleted,
    bool *done, QSqlError *error)
{
    // In time order across the tasks: rows that went in together lie together in the file and
    // its indexes, so a step writes a few pages instead of one for each row.
    const int lookAt = std::max(1, limit) * kRowsLookedAtPerDeleted;
    QSqlQuery scan(m_database);
    scan.setForwardOnly(true);
    QString sql = u"SELECT started_utc_ms, id, task, outcome FROM runs INDEXED BY "_s + rows.index + u" WHERE "_s
        + rows.condition;
    if (m_cursor)
        sql += u" AND started_utc_ms >= ? AND (started_utc_ms, id) > (?, ?)"_s;
    scan.prepare(sql + u" ORDER BY started_utc_ms, id LIMIT ?"_s);
    for (const QVariant &value : rows.binds)
        scan.addBindValue(value);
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
    Row row;
    while (static_cast<int>(ids.size()) < limit && scan.next()) {
        ++lookedAt;
        row.key = {scan.value(0).toLongLong(), scan.value(1).toLongLong()};
        row.task = scan.value(2).toString();
        row.outcome = scan.value(3).toInt();
        m_cursor = row.key;
        if (goes(row))
            ids.push_back(row.key.second);
    }
    *done = static_cast<int>(ids.size()) < limit && lookedAt < lookAt;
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
    return true;
}

bool RetentionRunner::pruneOldRows(int limit, int *deleted, QSqlError *error)
{
    const auto goes = [this](const Row &row) {
        const auto found = m_keys.constFind(row.task);
        if (found == m_keys.cend() || row.key >= found->cut)
            return false;
        return !(isFailure(row.outcome) && row.key >= found->keptFailures);
    };
    bool done = false;
    if (!walk({u"runs_started"_s, u"started_utc_ms <= ?"_s, {m_newestCut}}, limit, goes, deleted, &done, error))
        return false;
    if (done) {
        m_phase = Phase::SizeCap;
        m_cursor.reset();
    }
    return true;
}

bool RetentionRunner::pruneOverCap(const RetentionPolicy &policy, int limit, int *deleted, bool *done, QSqlError *error)
{
    *done = policy.sizeCapBytes <= 0 || usedBytes() <= databaseBudget(policy.sizeCapBytes);
    if (*done)
        return true;
    Walk tierWalk;
    switch (m_tier) {
    case CapTier::Successes:
        tierWalk = {u"runs_outcome_started"_s, u"outcome = 0"_s, {}};
        break;
    case CapTier::Missed:
        tierWalk = {u"runs_outcome_started"_s, u"outcome = 4"_s, {}};
        break;
    case CapTier::Cancelled:
        tierWalk = {u"runs_outcome_started"_s, u"outcome = 3"_s, {}};
        break;
    case CapTier::Failures:
    case CapTier::KeptFailures:
        tierWalk = {u"runs_failures_started"_s, u"outcome IN (1, 2)"_s, {}};
        break;
    }
    const bool keepKeptFailures = m_tier != CapTier::KeptFailures;
    const auto goes = [this, keepKeptFailures](const Row &row) {
        const auto found = m_keys.constFind(row.task);
        if (found == m_keys.cend() || row.key >= found->newest)
            return false;
        return !(keepKeptFailures && isFailure(row.outcome) && row.key >= found->keptFailures);
    };
    bool walkDone = false;
    if (!walk(tierWalk, limit, goes, deleted, &walkDone, error))
        return false;
    if (walkDone) {
        m_cursor.reset();
        // After the kept failures nothing is left that the cap may take: the file stays over it.
        if (m_tier == CapTier::KeptFailures)
            *done = true;
        else
            m_tier = static_cast<CapTier>(static_cast<int>(m_tier) + 1);
    }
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
        ok = findKeys(policy, nowUtcMs, &error);
        break;
    case Phase::OldRows:
        ok = pruneOldRows(rowsPerStep, &result.rowsDeleted, &error);
        break;
    case Phase::SizeCap: {
        bool done = false;
        ok = pruneOverCap(policy, rowsPerStep, &result.rowsDeleted, &done, &error);
        if (ok && done)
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
