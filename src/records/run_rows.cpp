#include "records/run_rows.h"

#include "core/peer_text.h"

#include <QVariant>

using namespace Qt::StringLiterals;

namespace RunRows {

QString selectColumns()
{
    return u"id, task, \"trigger\", planned_minute, started_utc_ms, duration_ms, outcome, status_code, "
           u"status_line, bytes, redirects, final_address, message"_s;
}

RunRecord fromQuery(const QSqlQuery &query, qint64 *id)
{
    *id = query.value(0).toLongLong();
    RunRecord run;
    run.taskName = query.value(1).toString();
    run.trigger = static_cast<RunRecord::Trigger>(query.value(2).toInt());
    run.plannedMinute = query.value(3).toString();
    run.startedUtcMs = query.value(4).toLongLong();
    run.durationMs = query.value(5).toLongLong();
    run.outcome = static_cast<RunRecord::Outcome>(query.value(6).toInt());
    run.statusCode = query.value(7).toInt();
    // The peer's texts, cleaned when the visit kept them; a row written before Location was
    // cleaned too may hold a control character that would forge a line of the tooltip.
    run.statusLine = shownPeerText(query.value(8).toString());
    run.bytesReceived = query.value(9).toLongLong();
    run.redirects = query.value(10).toInt();
    run.finalAddress = shownPeerText(query.value(11).toString());
    run.message = query.value(12).toString();
    return run;
}

QString readOptions()
{
    return u"QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=100"_s;
}

} // namespace RunRows
