#pragma once

#include "records/run_record.h"

#include <QString>

#include <memory>

class SqlConnection;

// One task's recent runs for the table's tooltip.
struct TaskRunSummary {
    bool hasLastRun = false; // the fields of the last run below are set only then
    qint64 lastStartedUtcMs = 0;
    RunRecord::Outcome lastOutcome = RunRecord::Outcome::Success;
    qint64 lastDurationMs = 0;
    // Over the 24 hours before now: rows that were runs (missed minutes aside), the HTTP and
    // network failures among them, and the missed minutes.
    int runs24h = 0;
    int failures24h = 0;
    int missed24h = 0;
};

// Reads summaries through a connection of its own on the thread that made it (the UI thread);
// each costs a few index lookups.
class RunSummaryReader {
public:
    explicit RunSummaryReader(const QString &databasePath);
    ~RunSummaryReader();
    RunSummaryReader(const RunSummaryReader &) = delete;
    RunSummaryReader &operator=(const RunSummaryReader &) = delete;

    // An empty summary when the database cannot be read.
    TaskRunSummary summary(const QString &taskName, qint64 nowUtcMs) const;

private:
    QString m_path;
    std::unique_ptr<SqlConnection> m_connection;
};
