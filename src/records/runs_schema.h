#pragma once

#include <QSqlDatabase>
#include <QSqlError>

// The layout of runs.db. PRAGMA user_version holds the version the file has; opening brings
// it to kCurrentVersion through the steps n -> n+1 in runs_schema.cpp, each in a transaction.
namespace RunsSchema {

inline constexpr int kCurrentVersion = 2;
// PRAGMA application_id of our files ("CYRN"): tells runs.db from another program's SQLite file.
inline constexpr int kApplicationId = 0x4359524e;

// Applies the steps from the file's version up to target. False (and error) when a step
// failed; the file then stays at the last version reached.
bool migrate(QSqlDatabase &database, int target, QSqlError *error);

// PRAGMA user_version, or -1 when it cannot be read.
int version(QSqlDatabase &database);

} // namespace RunsSchema
