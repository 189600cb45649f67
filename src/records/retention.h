#pragma once

#include "records/retention_policy.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Prunes runs.db by the policy in small bounded steps, so that no step holds the write lock
// long. A round first works out, task by task, which of its rows each limit may take (the cut of
// the age and row limits, each task's newest failures kept; and the task's newest rows, which the
// size cap never takes); then deletes the rows below their cuts in time order across all tasks,
// so that a step's rows lie together in the file; then, while the file is over its size cap,
// deletes rows oldest first in the cap's order (CapTier); then hands freed pages back to
// the file system. Runs on the connection of the thread that calls it.
class RetentionRunner {
public:
    // The parts of a round, in their order.
    enum class Phase { Cuts, OldRows, SizeCap, Vacuum, Done };

    // What the size cap takes, one after the other, each oldest first across all tasks and never
    // a task's newest rows: its successes, missed runs, cancelled runs, the failures beyond each
    // task's kept ones, then the kept failures.
    enum class CapTier { Successes, Missed, Cancelled, Failures, KeptFailures };

    struct Step {
        bool ok = true; // false: error says why, and the round stops
        Phase phase = Phase::Done; // the part of the round this step worked on
        int rowsDeleted = 0;
        int pagesFreed = 0;
        bool roundFinished = false;
        QSqlError error;
    };

    explicit RetentionRunner(QSqlDatabase database);

    // Starts a round from the first task again.
    void startRound();
    bool roundActive() const { return m_phase != Phase::Done; }

    // Deletes at most rowsPerStep rows, or frees at most 64 pages, in one
    // transaction. nowUtcMs is the time the age limit counts back from.
    Step step(const RetentionPolicy &policy, qint64 nowUtcMs, int rowsPerStep);

    // Bytes the rows and indexes take (pages in use), and the file's size.
    qint64 usedBytes() const;
    qint64 fileBytes() const;

    // The bytes the database file may take under a size cap: the cap less what the write-ahead
    // file is cut back to (RunsSchema::walLimitBytes), so that the two together fit in it.
    static qint64 databaseBudget(qint64 capBytes);

private:
    using Key = std::pair<qint64, qint64>; // (started_utc_ms, id)

    // Where the limits may take a task's rows from.
    struct TaskKeys {
        Key cut; // the age and row limits take rows below it ({min, min}: none)
        Key keptFailures; // failures at or above it are the task's kept newest ones
        Key newest; // rows at or above it are its newest, which the size cap never takes
    };
    struct Row {
        Key key;
        QString task;
        int outcome = 0;
    };
    // One walk's chunk: rows after m_cursor in (start, id) order from the named index where
    // condition holds (binds fill its placeholders), at most limit of which goes() accepts.
    struct Walk {
        QString index;
        QString condition;
        QVariantList binds;
    };

    bool findKeys(const RetentionPolicy &policy, qint64 nowUtcMs, QSqlError *error);
    std::optional<TaskKeys> keysOf(
        const QString &task, const RetentionPolicy &policy, qint64 nowUtcMs, QSqlError *error);
    bool walk(const Walk &rows, int limit, const std::function<bool(const Row &)> &goes, int *deleted, bool *done,
        QSqlError *error);
    bool pruneOldRows(int limit, int *deleted, QSqlError *error);
    bool pruneOverCap(const RetentionPolicy &policy, int limit, int *deleted, bool *done, QSqlError *error);
    bool vacuumStep(int *pagesFreed, bool *done, QSqlError *error);
    std::optional<QString> nextTask(QSqlError *error);
    qint64 pragma(const QString &name) const;

    QSqlDatabase m_database;
    Phase m_phase = Phase::Done;
    std::optional<QString> m_task; // the last task whose keys were worked out
    QHash<QString, TaskKeys> m_keys; // this round's, by task
    qint64 m_newestCut = 0; // the newest start any cut reaches
    CapTier m_tier = CapTier::Successes; // the size cap's walk is at this part
    std::optional<Key> m_cursor; // the walk in progress is past this row
};
