#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

// One QSQLITE connection under a name of its own, closed and removed with the object. Qt SQL
// connections belong to the thread that opens them: make, use and destroy it on one thread.
class SqlConnection {
public:
    // connectOptions as QSqlDatabase::setConnectOptions (QSQLITE_BUSY_TIMEOUT=…).
    SqlConnection(const QString &path, const QString &connectOptions);
    ~SqlConnection();
    SqlConnection(const SqlConnection &) = delete;
    SqlConnection &operator=(const SqlConnection &) = delete;

    bool isOpen() const { return m_database.isOpen(); }
    QSqlDatabase &database() { return m_database; }
    QSqlError openError() const { return m_openError; }

private:
    QString m_name;
    QSqlDatabase m_database;
    QSqlError m_openError;
};

// SQLite's result code of a failed statement (SQLITE_FULL is 13 …), or 0 when the error has none.
int sqliteCode(const QSqlError &error);
