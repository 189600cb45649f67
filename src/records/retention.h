#pragma once

#include "records/retention_policy.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include <optional>
#include <utility>

// Prunes runs.db by the policy in small bounded steps, so that no step holds the write lock
// long. A round first works out, task by task, where each task's rows may go from (the older of
// the age limit and its row limit, each task's newest failures kept); then deletes those rows in
// time order across all tasks, so that a step's rows lie together in the file; then deletes the
// oldest successes while the file is over its size cap; then hands freed pages back to the file
// system. Runs on the connection of the thread that calls it.
class RetentionRunner {
public:
    // The parts of a round, in their order.
    enum class Phase { Cuts, OldRows, SizeCap, Vacuum, Done };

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

private:
    using Key = std::pair<qint64, qint64>; // (started_utc_ms, id)

    // Where a task's rows may go from: rows below cut, except failures at or above keptFailures.
    struct Cut {
        Key cut;
        Key keptFailures;
    };

    bool findCuts(const RetentionPolicy &policy, qint64 nowUtcMs, QSqlError *error);
    std::optional<Cut> cutOf(const QString &task, const RetentionPolicy &policy, qint64 nowUtcMs, QSqlError *error);
    bool pruneOldRows(int limit, int *deleted, QSqlError *error);
    bool pruneOverCap(const RetentionPolicy &policy, int limit, int *deleted, bool *underCap, QSqlError *error);
    bool vacuumStep(int *pagesFreed, bool *done, QSqlError *error);
    std::optional<QString> nextTask(QSqlError *error);
    qint64 pragma(const QString &name) const;

    QSqlDatabase m_database;
    Phase m_phase = Phase::Done;
    std::optional<QString> m_task; // the last task whose cut was worked out
    QHash<QString, Cut> m_cuts; // this round's, by task
    qint64 m_newestCut = 0; // the newest start any cut reaches
    std::optional<Key> m_cursor; // the old-rows walk is past this row
};
