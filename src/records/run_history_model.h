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
// newest first (or sorted by task, result or duration, newest first among equals), a page at a
// time (keyset pagination on the sort key, start time and id, so a million rows open at once).
// Failures and missed runs stand out.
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

    // Shows the rows that pass filter, in the sort order, from the first.
    void setFilter(const Filter &filter);
    const Filter &filter() const { return m_filter; }
    // Loads the rows again from the first (after rows were removed).
    void reload() { setFilter(m_filter); }

    // Time (the default, descending), task, result and duration sort; other columns are left
    // as they are. Equal keys keep the newest first.
    static bool isSortable(int column);
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    // Adds the rows written since the last look (RunStore::recordsWritten) in their places.
    void refresh();
    // Calls refresh() when runs.db was changed by another connection since the last look
    // (SQLite's PRAGMA data_version on this model's own connection: our store, or another
    // program such as the headless service in the same folder); returns whether it did. Cheap
    // enough to call every second.
    bool refreshIfChanged();

    // Every row that passes the filter (not only those loaded), in the table's order, as CSV:
    // UTF-8 with a BOM, the header and the texts the table shows, then the planned minute, the
    // final address and the redirect count, then the whole failure line; RFC 4180 quoting,
    // cells that a spreadsheet would take for a formula guarded (csvCell), CRLF line ends. False
    // when the device refused a write.
    bool exportCsv(QIODevice *device) const;

    // One CSV cell: a text that begins with = + - @, a tab, a carriage return or a NUL is what a
    // spreadsheet evaluates as a formula (a task named =HYPERLINK(...)), so it gets a leading
    // ' and quotes (OWASP's advice on CSV injection); a text with a comma, a semicolon (the
    // separator in some locales), a quote or a line break is quoted, its quotes doubled
    // (RFC 4180).
    static QString csvCell(const QString &text);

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
    // Rows that pass the filter, in the sort order, after the given row when there is one.
    QList<Row> loadPage(const Row *after, int limit) const;
    bool ensureOpen() const;
    // Whether a comes before b in the sort order.
    bool precedes(const Row &a, const Row &b) const;
    std::optional<qint64> dataVersion() const;

    QString m_path;
    std::unique_ptr<SqlConnection> m_connection;
    Filter m_filter;
    int m_sortColumn = TimeColumn;
    Qt::SortOrder m_sortOrder = Qt::DescendingOrder;
    std::optional<qint64> m_dataVersion; // at the last look
    QList<Row> m_rows;
    bool m_atEnd = false;
    qint64 m_newestIdSeen = 0; // refresh() looks at rows with higher ids
    QSet<qint64> m_lateIds; // such rows that fetchMore has loaded already
};
