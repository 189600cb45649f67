#include "records/run_summary.h"

#include "records/run_rows.h"
#include "records/sql_connection.h"

#include <QFile>
#include <QSqlQuery>
#include <QVariant>

using namespace Qt::StringLiterals;

RunSummaryReader::RunSummaryReader(const QString &databasePath) : m_path(databasePath) { }

RunSummaryReader::~RunSummaryReader() = default;

TaskRunSummary RunSummaryReader::summary(const QString &taskName, qint64 nowUtcMs) const
{
    TaskRunSummary result;
    if (!m_connection || !m_connection->isOpen()) {
        if (!QFile::exists(m_path))
            return result;
        auto *self = const_cast<RunSummaryReader *>(this);
        self->m_connection = std::make_unique<SqlConnection>(m_path, RunRows::readOptions());
        if (!m_connection->isOpen()) {
            self->m_connection.reset();
            return result;
        }
    }
    // Both walk the task's rows in the (task, start) index, from the newest.
    QSqlQuery last(m_connection->database());
    last.setForwardOnly(true);
    last.prepare(u"SELECT started_utc_ms, outcome, duration_ms FROM runs INDEXED BY runs_task_started "
                 u"WHERE task = ? AND outcome != 4 ORDER BY started_utc_ms DESC, id DESC LIMIT 1"_s);
    last.addBindValue(taskName);
    if (last.exec() && last.next()) {
        result.hasLastRun = true;
        result.lastStartedUtcMs = last.value(0).toLongLong();
        result.lastOutcome = static_cast<RunRecord::Outcome>(last.value(1).toInt());
        result.lastDurationMs = last.value(2).toLongLong();
    }
    QSqlQuery day(m_connection->database());
    day.setForwardOnly(true);
    day.prepare(u"SELECT count(*), total(outcome IN (1, 2)), total(outcome = 4) FROM runs INDEXED BY runs_task_started "
                u"WHERE task = ? AND started_utc_ms > ? AND started_utc_ms <= ?"_s);
    day.addBindValue(taskName);
    day.addBindValue(nowUtcMs - 24LL * 60 * 60 * 1000);
    day.addBindValue(nowUtcMs);
    if (day.exec() && day.next()) {
        result.missed24h = day.value(2).toInt();
        result.failures24h = day.value(1).toInt();
        result.runs24h = day.value(0).toInt() - result.missed24h;
    }
    return result;
}
