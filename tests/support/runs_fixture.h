#pragma once

#include "records/run_record.h"
#include "records/runs_schema.h"
#include "records/sql_connection.h"

#include <QString>

#include <functional>

// A runs.db made directly, for tests and benchmarks: the store's layout at a chosen version,
// rows put in many at a time, and queries to look at what is there.
class RunsFixture {
public:
    explicit RunsFixture(const QString &path, int version = RunsSchema::kCurrentVersion);

    QSqlDatabase &database() { return m_connection.database(); }

    // count runs made by make(0 … count - 1), in one transaction; returns their ids in order.
    QList<qint64> insert(int count, const std::function<RunRecord(int)> &make);
    qint64 insert(const RunRecord &run);

    // The value of the first column of the first row, or -1 when the query fails.
    qint64 scalar(const QString &sql);
    // The ids of the rows that pass where (SQL), ascending.
    QList<qint64> ids(const QString &where = QStringLiteral("1"));

private:
    SqlConnection m_connection;
};

// A run with the fields a test cares about; the others plausible.
RunRecord makeRun(const QString &task, qint64 startedUtcMs, RunRecord::Outcome outcome = RunRecord::Outcome::Success);
