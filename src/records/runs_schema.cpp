#include "records/runs_schema.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace RunsSchema {
namespace {

constexpr qint64 kWalLimitBytes = 4 * 1024 * 1024;

struct Step {
    // Run outside the step's transaction, before it (settings SQLite takes only there).
    QStringList before;
    QStringList statements;
};

// Step i takes a file from version i to i + 1. Never change a step that has shipped: add one.
const std::array<Step, kCurrentVersion> &steps()
{
    static const std::array<Step, kCurrentVersion> table {{
        // 0 -> 1: the table of runs and the indexes of the history window and retention.
        // Incremental auto-vacuum lets retention hand freed pages back in small steps; SQLite
        // takes it only before the first table exists.
        {{u"PRAGMA auto_vacuum = INCREMENTAL"_s},
            {u"PRAGMA application_id = %1"_s.arg(kApplicationId), uR"(CREATE TABLE runs (
                    id INTEGER PRIMARY KEY,
                    task TEXT NOT NULL,
                    "trigger" INTEGER NOT NULL,
                    planned_minute TEXT NOT NULL,
                    started_utc_ms INTEGER NOT NULL,
                    duration_ms INTEGER NOT NULL,
                    outcome INTEGER NOT NULL,
                    status_code INTEGER NOT NULL,
                    status_line TEXT NOT NULL,
                    bytes INTEGER NOT NULL,
                    redirects INTEGER NOT NULL,
                    final_address TEXT NOT NULL,
                    message TEXT NOT NULL))"_s,
                u"CREATE INDEX runs_task_started ON runs (task, started_utc_ms)"_s,
                u"CREATE INDEX runs_started ON runs (started_utc_ms)"_s,
                u"CREATE INDEX runs_outcome_started ON runs (outcome, started_utc_ms)"_s}},
        // 1 -> 2: failures (HTTP and network, outcomes 1 and 2) by their own small indexes, so
        // the failures filter pages in order and retention finds each task's newest failures
        // without walking its successes.
        {{},
            {u"CREATE INDEX runs_failures_started ON runs (started_utc_ms) WHERE outcome IN (1, 2)"_s,
                u"CREATE INDEX runs_task_failures ON runs (task, started_utc_ms) WHERE outcome IN (1, 2)"_s}},
    }};
    return table;
}

bool exec(QSqlDatabase &database, const QString &statement, QSqlError *error)
{
    QSqlQuery query(database);
    if (query.exec(statement))
        return true;
    if (error)
        *error = query.lastError();
    return false;
}

// The statements in one transaction, all or none.
bool execInTransaction(QSqlDatabase &database, const QStringList &statements, QSqlError *error)
{
    if (!database.transaction()) {
        if (error)
            *error = database.lastError();
        return false;
    }
    bool ok = true;
    for (const QString &statement : statements) {
        if (!(ok = exec(database, statement, error)))
            break;
    }
    if (ok && !database.commit()) {
        ok = false;
        if (error)
            *error = database.lastError();
    }
    if (!ok)
        database.rollback();
    return ok;
}

} // namespace

int version(QSqlDatabase &database)
{
    QSqlQuery query(database);
    if (!query.exec(u"PRAGMA user_version"_s) || !query.next())
        return -1;
    return query.value(0).toInt();
}

bool migrate(QSqlDatabase &database, int target, QSqlError *error)
{
    int current = version(database);
    if (current < 0) {
        if (error)
            *error = database.lastError();
        return false;
    }
    for (; current < target && current < kCurrentVersion; ++current) {
        const Step &step = steps()[static_cast<size_t>(current)];
        for (const QString &statement : step.before) {
            if (!exec(database, statement, error))
                return false;
        }
        if (!execInTransaction(
                database, step.statements + QStringList {u"PRAGMA user_version = %1"_s.arg(current + 1)}, error))
            return false;
    }
    return true;
}

bool prepareForWriting(QSqlDatabase &database, QSqlError *error)
{
    // The layout first: a new file takes incremental auto-vacuum only before WAL mode.
    if (!migrate(database, kCurrentVersion, error))
        return false;
    QSqlQuery query(database);
    // In WAL mode NORMAL loses no integrity on a crash, only the last commits, and spares a sync
    // per write; the write-ahead file is cut back to 4 MiB after a checkpoint.
    for (const QString &statement : {u"PRAGMA journal_mode = WAL"_s, u"PRAGMA synchronous = NORMAL"_s}) {
        if (!query.exec(statement)) {
            if (error)
                *error = query.lastError();
            return false;
        }
    }
    return limitWal(database, kWalLimitBytes, error);
}

qint64 walLimitBytes(qint64 capBytes)
{
    return capBytes > 0 ? std::min(capBytes / 8, kWalLimitBytes) : kWalLimitBytes;
}

bool limitWal(QSqlDatabase &database, qint64 bytes, QSqlError *error)
{
    return exec(database, u"PRAGMA journal_size_limit = %1"_s.arg(bytes), error);
}

bool walOver(const QString &databasePath, qint64 bytes)
{
    return QFileInfo(databasePath + u"-wal"_s).size() > bytes;
}

bool rewriteApplicationId(QSqlDatabase &database, QSqlError *error)
{
    return execInTransaction(database, {u"PRAGMA application_id = %1"_s.arg(kApplicationId)}, error);
}

bool takeOverCheckpoints(QSqlDatabase &database, QSqlError *error)
{
    return exec(database, u"PRAGMA wal_autocheckpoint = 0"_s, error);
}

bool checkpoint(QSqlDatabase &database, QSqlError *error, bool *complete)
{
    if (complete)
        *complete = false;
    qint64 frames = 0;
    qint64 copied = 0;
    {
        QSqlQuery query(database);
        if (!query.exec(u"PRAGMA wal_checkpoint(PASSIVE)"_s) || !query.next()) {
            if (error)
                *error = query.lastError();
            return false;
        }
        // (busy, frames in the write-ahead file, frames copied back)
        frames = query.value(1).toLongLong();
        copied = query.value(2).toLongLong();
    }
    if (frames == 0 && complete)
        *complete = true;
    // A reader still on older frames: the file goes on growing until a later checkpoint.
    if (frames <= 0 || copied < frames)
        return true;
    // All of it is back in the database file, so the next transaction that writes starts the
    // write-ahead file over: writes its header anew, syncs that (synchronous NORMAL keeps this
    // sync) and cuts the file back to journal_size_limit. A write of a value the file already
    // has does that here, so the checkpoint pays for it and not the next retention step.
    if (!rewriteApplicationId(database, error))
        return false;
    if (complete)
        *complete = true;
    return true;
}

} // namespace RunsSchema
