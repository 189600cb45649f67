#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

// The layout of runs.db. PRAGMA user_version holds the version the file has; opening brings
// it to kCurrentVersion through the steps n -> n+1 in runs_schema.cpp, each in a transaction.
namespace RunsSchema {

inline constexpr int kCurrentVersion = 2;
// PRAGMA application_id of our files ("CYRN"): tells runs.db from another program's SQLite file.
inline constexpr int kApplicationId = 0x4359524e;

// Applies the steps from the file's version up to target. False (and error) when a step
// failed; the file then stays at the last version reached.
bool migrate(QSqlDatabase &database, int target, QSqlError *error);

// Brings the file to kCurrentVersion and sets the connection up as the store writes: WAL mode,
// synchronous NORMAL, the write-ahead file cut back to 4 MiB after checkpoints.
bool prepareForWriting(QSqlDatabase &database, QSqlError *error);

// The size the write-ahead file is cut back to after a checkpoint under a size cap of runs.db
// and that file together (0: no cap): an eighth of the cap, at most 4 MiB. Retention keeps the
// database file within the rest of the cap.
qint64 walLimitBytes(qint64 capBytes);
// Cuts the write-ahead file back to bytes after each checkpoint from now on.
bool limitWal(QSqlDatabase &database, qint64 bytes, QSqlError *error);
// Whether the write-ahead file beside the database file at databasePath has grown past bytes
// (its size as the file system tells it; the file is not opened).
bool walOver(const QString &databasePath, qint64 bytes);

// The store's writer checkpoints the write-ahead file itself, between its transactions, so
// that no write or retention step pays for one: turns SQLite's own checkpoints off.
bool takeOverCheckpoints(QSqlDatabase &database, QSqlError *error);
// Copies what the write-ahead file holds into the database file as far as readers allow,
// waiting for no one. When all of it was copied, starts the write-ahead file over (a header
// written and synced, the file cut back) with a write of its own, so that the transaction after
// it is as cheap as any other. complete (when given): whether the file now holds nothing that is
// not in the database file (started over, or empty), or a reader on older frames kept it as it was.
bool checkpoint(QSqlDatabase &database, QSqlError *error, bool *complete = nullptr);

// Writes a value the file already has (its application_id) in a transaction of its own. After a
// full checkpoint this starts the write-ahead file over; at opening it tells whether rows can be
// kept, since SQLite opens a file it may not write read-only without a word.
bool rewriteApplicationId(QSqlDatabase &database, QSqlError *error);

// PRAGMA user_version, or -1 when it cannot be read.
int version(QSqlDatabase &database);

} // namespace RunsSchema
