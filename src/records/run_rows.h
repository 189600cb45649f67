#pragma once

#include "records/run_record.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// The history model's reading of runs.db: the columns of a run and the conditions of its filters.
namespace RunRows {

// The columns a select names to read a run with fromQuery (id first).
QString selectColumns();

// The run of the query's current row, whose columns are selectColumns(); the id in *id. The
// peer's texts (status line, final address) come through shownPeerText, as they were stored.
RunRecord fromQuery(const QSqlQuery &query, qint64 *id);

// Opens a read-only connection (or none when the file does not exist yet).
QString readOptions();

} // namespace RunRows
