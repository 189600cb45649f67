#pragma once

#include "records/run_record.h"

#include <QAbstractTableModel>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class QIODevice;
class SqlConnection;

// The history window's rows: runs.db read through a connection of its own on the UI thread,
// newest first, a page at a time (keyset pagination on start time and id, so a million rows
// open at once). Failures and missed runs stand out.
class RunHistoryModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        TimeColumn,
        TaskColumn,
        TriggerColumn,
        ResultColumn,
        StatusCodeColumn,
        DurationColumn,
        BytesColumn,
        MessageColumn,
        ColumnCount
    };
    enum class ResultFilter { All, Failures, Missed }; // Failures: HTTP and network failures

    struct Filter {
        QString task = {}; // empty: every task
        ResultFilter result = ResultFilter::All;
        std::optional<qint64> fromUtcMs = std::nullopt; // started at or after
        std::optional<qint64> toUtcMs = std::nullopt; // started before
        friend bool operator==(const Filter &, const Filter &) = default;
    };

    static constexpr int kPageSize = 200;

    explicit RunHistoryModel(const QString &databasePath, QObject *parent = nullptr);
    ~RunHistoryModel() override;

    // Shows the rows that pass filter, from the newest.
    void setFilter(const Filter &filter);
    const Filter &filter() const { return m_filter; }

    // Adds the rows written since the last look (RunStore::recordsWritten) in their places.
    void refresh();

    // Every row that passes the filter (not only those loaded), as CSV: UTF-8 with a BOM, the
    // header and the texts the table shows, RFC 4180 quoting, CRLF line ends. False when the
    // device refused a write.
    bool exportCsv(QIODevice *device) const;

    // The names of the tasks that have rows, sorted: for the task filter.
    QStringList taskNames() const;

    // The row's run as stored (id aside).
    RunRecord runAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

private:
    struct Row {
        qint64 id = 0;
        RunRecord run;
    };
    // Rows that pass the filter, newest first, below after (started_utc_ms, id) when given.
    QList<Row> loadPage(const std::optional<std::pair<qint64, qint64>> &after, int limit) const;
    bool ensureOpen() const;

    QString m_path;
    std::unique_ptr<SqlConnection> m_connection;
    Filter m_filter;
    QList<Row> m_rows;
    bool m_atEnd = false;
    qint64 m_newestIdSeen = 0; // refresh() looks at rows with higher ids
    QSet<qint64> m_lateIds; // such rows that fetchMore has loaded already
};
