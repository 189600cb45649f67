#pragma once

#include <QString>

// Whether path names runs.db in folder or one of the files SQLite keeps beside it (-wal, -shm,
// -journal): by its name, or as the same file under another name (a link, a hard link, a path
// through a linked folder). Looks with stat() alone, never opens a file: closing any descriptor
// of these files in this process drops every lock SQLite holds on them. For the program's own
// writes and reads of files the operator names (the CSV export, the extra CA file).
bool isRunsDatabaseFile(const QString &path, const QString &folder);
