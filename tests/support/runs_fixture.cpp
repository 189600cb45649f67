#include "support/runs_fixture.h"

#include <QSqlQuery>
#include <QVariant>

#include <stdexcept>

using namespace Qt::StringLiterals;

RunsFixture::RunsFixture(const QString &path, int version) : m_connection(path, u"QSQLITE_BUSY_TIMEOUT=5000"_s)
{
    QSqlError error;
    const bool ok = version == RunsSchema::kCurrentVersion ? RunsSchema::prepareForWriting(database(), &error)
                                                           : RunsSchema::migrate(database(), version, &error);
    if (!m_connection.isOpen() || !ok)
        throw std::runtime_error("cannot make the runs.db fixture: " + error.text().toStdString());
}

QList<qint64> RunsFixture::insert(int count, const std::function<RunRecord(int)> &make)
{
    QList<qint64> result;
    result.reserve(count);
    database().transaction();
    QSqlQuery query(database());
    query.prepare(u"INSERT INTO runs (task, \"trigger\", planned_minute, started_utc_ms, duration_ms, outcome, "
                  u"status_code, status_line, bytes, redirects, final_address, message) "
                  u"VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s);
    for (int i = 0; i < count; ++i) {
        const RunRecord run = make(i);
        // The columns take no NULL: a null text goes in empty, as the store writes it.
        const auto text = [](const QString &value) { return value.isNull() ? u""_s : value; };
        const QVariantList values {text(run.taskName), static_cast<int>(run.trigger), text(run.plannedMinute),
            run.startedUtcMs, run.durationMs, static_cast<int>(run.outcome), run.statusCode, text(run.statusLine),
            run.bytesReceived, run.redirects, text(run.finalAddress), text(run.message)};
        for (int v = 0; v < values.size(); ++v)
            query.bindValue(v, values[v]);
        if (!query.exec())
            throw std::runtime_error("cannot insert a fixture row: " + query.lastError().text().toStdString());
        result << query.lastInsertId().toLongLong();
    }
    if (!database().commit())
        throw std::runtime_error("cannot commit the fixture rows");
    return result;
}

qint64 RunsFixture::insert(const RunRecord &run)
{
    return insert(1, [&](int) { return run; }).first();
}

qint64 RunsFixture::scalar(const QString &sql)
{
    QSqlQuery query(database());
    if (!query.exec(sql) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

QList<qint64> RunsFixture::ids(const QString &where)
{
    QList<qint64> result;
    QSqlQuery query(database());
    if (!query.exec(u"SELECT id FROM runs WHERE "_s + where + u" ORDER BY id"_s))
        throw std::runtime_error("cannot list fixture rows: " + query.lastError().text().toStdString());
    while (query.next())
        result << query.value(0).toLongLong();
    return result;
}

RunRecord makeRun(const QString &task, qint64 startedUtcMs, RunRecord::Outcome outcome)
{
    RunRecord run;
    run.taskName = task;
    run.startedUtcMs = startedUtcMs;
    run.plannedMinute = u"2026-12-17-10-00"_s;
    run.durationMs = 12;
    run.outcome = outcome;
    const bool answered = outcome == RunRecord::Outcome::Success || outcome == RunRecord::Outcome::HttpFailure;
    run.statusCode = outcome == RunRecord::Outcome::Success ? 200 : answered ? 500 : 0;
    run.statusLine = run.statusCode == 200 ? u"HTTP/1.1 200 OK"_s
        : answered                         ? u"HTTP/1.1 500 Internal Server Error"_s
                                           : QString();
    run.bytesReceived = answered ? 1234 : 0;
    run.finalAddress = u"http://127.0.0.1/"_s;
    if (outcome == RunRecord::Outcome::HttpFailure)
        run.message = u"网页访问错误：http://127.0.0.1/;HTTP/1.1 500 Internal Server Error"_s;
    else if (outcome == RunRecord::Outcome::NetworkFailure)
        run.message = u"网页访问错误：http://127.0.0.1/;Socket Error # 10061\r\nConnection refused."_s;
    return run;
}
