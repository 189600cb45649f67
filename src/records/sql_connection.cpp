#include "records/sql_connection.h"

#include <atomic>

SqlConnection::SqlConnection(const QString &path, const QString &connectOptions)
{
    static std::atomic<quint64> counter {0};
    m_name = QStringLiteral("chengyu-runs-%1").arg(counter.fetch_add(1) + 1);
    m_database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_database.setDatabaseName(path);
    m_database.setConnectOptions(connectOptions);
    if (!m_database.open())
        m_openError = m_database.lastError();
}

SqlConnection::~SqlConnection()
{
    m_database.close();
    // removeDatabase wants no QSqlDatabase of the name left alive.
    m_database = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

int sqliteCode(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // Extended result codes keep the primary one in the low byte.
    return ok ? (code & 0xff) : 0;
}
