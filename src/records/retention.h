#pragma once

#include "records/retention_policy.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include <optional>

// Prunes runs.db by the policy in small bounded steps, so that no step holds the write lock
// long. A round walks the tasks one after the other (age, rows per task, each task's newest
// failures kept), then deletes the oldest successes while the file is over its size cap, then
// hands freed pages back to the file system. Runs on the connection of the thread that calls it.
class RetentionRunner {
public:
    struct Step {
        bool ok = true; // false: error says why, and the round stops
        int rowsDeleted = 0;
        bool roundFinished = false;
        QSqlError error;
    };

    explicit RetentionRunner(QSqlDatabase database);

    // Starts a round from the first task again.
    void startRound();
    bool roundActive() const { return m_phase != Phase::Done; }

    // Deletes at most rowsPerStep rows, or frees at most a few hundred pages, in one
    // transaction. nowUtcMs is the time the age limit counts back from.
    Step step(const RetentionPolicy &policy, qint64 nowUtcMs, int rowsPerStep);

    // Bytes the rows and indexes take (pages in use), and the file's size.
    qint64 usedBytes() const;
    qint64 fileBytes() const;

private:
    enum class Phase { Tasks, SizeCap, Vacuum, Done };

    bool pruneTask(
        const QString &task, const RetentionPolicy &policy, qint64 nowUtcMs, int limit, int *deleted, QSqlError *error);
    bool pruneOverCap(const RetentionPolicy &policy, int limit, int *deleted, bool *underCap, QSqlError *error);
    bool vacuumStep(bool *done, QSqlError *error);
    std::optional<QString> nextTask(QSqlError *error);
    qint64 pragma(const QString &name) const;

    QSqlDatabase m_database;
    Phase m_phase = Phase::Done;
    std::optional<QString> m_task; // the task the round is at
    bool m_taskDone = false; // m_task has nothing left to prune: move on
};
