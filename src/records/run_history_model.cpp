#include "records/run_history_model.h"

#include "records/run_rows.h"
#include "records/run_texts.h"
#include "records/sql_connection.h"

#include <QBrush>
#include <QColor>
#include <QFile>
#include <QIODevice>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

using Key = std::pair<qint64, qint64>; // (started_utc_ms, id), newest first

struct Condition {
    QString index; // the index that pages this filter in order
    QString where; // " AND …" terms
    QVariantList values;
};

Condition conditionFor(const RunHistoryModel::Filter &filter)
{
    Condition condition;
    const bool failures = filter.result == RunHistoryModel::ResultFilter::Failures;
    const bool missed = filter.result == RunHistoryModel::ResultFilter::Missed;
    if (!filter.task.isEmpty()) {
        condition.index = failures ? u"runs_task_failures"_s : u"runs_task_started"_s;
        condition.where += u" AND task = ?"_s;
        condition.values << filter.task;
    } else {
        condition.index = failures ? u"runs_failures_started"_s
            : missed               ? u"runs_outcome_started"_s
                                   : u"runs_started"_s;
    }
    if (failures)
        condition.where += u" AND outcome IN (1, 2)"_s;
    if (missed)
        condition.where += u" AND outcome = 4"_s;
    if (filter.fromUtcMs) {
        condition.where += u" AND started_utc_ms >= ?"_s;
        condition.values << *filter.fromUtcMs;
    }
    if (filter.toUtcMs) {
        condition.where += u" AND started_utc_ms < ?"_s;
        condition.values << *filter.toUtcMs;
    }
    return condition;
}

QString columnTitle(int column)
{
    switch (column) {
    case RunHistoryModel::TimeColumn:
        return u"时间"_s;
    case RunHistoryModel::TaskColumn:
        return u"任务名称"_s;
    case RunHistoryModel::TriggerColumn:
        return u"触发"_s;
    case RunHistoryModel::ResultColumn:
        return u"结果"_s;
    case RunHistoryModel::StatusCodeColumn:
        return u"状态码"_s;
    case RunHistoryModel::DurationColumn:
        return u"耗时(毫秒)"_s;
    case RunHistoryModel::BytesColumn:
        return u"字节数"_s;
    case RunHistoryModel::MessageColumn:
        return u"信息"_s;
    default:
        return {};
    }
}

QString cellText(const RunRecord &run, int column)
{
    const bool missed = run.outcome == RunRecord::Outcome::Missed;
    switch (column) {
    case RunHistoryModel::TimeColumn:
        return runTimeText(run.startedUtcMs);
    case RunHistoryModel::TaskColumn:
        return run.taskName;
    case RunHistoryModel::TriggerColumn:
        return triggerText(run.trigger);
    case RunHistoryModel::ResultColumn:
        return outcomeText(run.outcome);
    case RunHistoryModel::StatusCodeColumn:
        return run.statusCode != 0 ? QString::number(run.statusCode) : QString();
    case RunHistoryModel::DurationColumn:
        return missed ? QString() : QString::number(run.durationMs);
    case RunHistoryModel::BytesColumn:
        return missed ? QString() : QString::number(run.bytesReceived);
    case RunHistoryModel::MessageColumn:
        return run.message.isEmpty() ? run.statusLine : run.message;
    default:
        return {};
    }
}

QString toolTip(const RunRecord &run)
{
    QStringList lines;
    if (!run.plannedMinute.isEmpty())
        lines << u"计划分钟：%1"_s.arg(run.plannedMinute);
    if (!run.statusLine.isEmpty())
        lines << u"状态行：%1"_s.arg(run.statusLine);
    if (!run.finalAddress.isEmpty())
        lines << u"最终地址：%1"_s.arg(run.finalAddress);
    if (run.redirects > 0)
        lines << u"重定向：%1 次"_s.arg(run.redirects);
    if (!run.message.isEmpty())
        lines << run.message;
    return lines.join(u'\n');
}

// RFC 4180: a field with a comma, quote or line break goes in quotes, its quotes doubled.
QString csvField(const QString &text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\r') && !text.contains(u'\n'))
        return text;
    QString quoted = text;
    quoted.replace(u"\""_s, u"\"\""_s);
    return u'"' + quoted + u'"';
}

QString csvLine(const QStringList &fields)
{
    QStringList quoted;
    quoted.reserve(fields.size());
    for (const QString &field : fields)
        quoted << csvField(field);
    return quoted.join(u',') + u"\r\n"_s;
}

} // namespace

RunHistoryModel::RunHistoryModel(const QString &databasePath, QObject *parent)
    : QAbstractTableModel(parent), m_path(databasePath)
{
    setFilter({});
}

RunHistoryModel::~RunHistoryModel() = default;

bool RunHistoryModel::ensureOpen() const
{
    if (m_connection && m_connection->isOpen())
        return true;
    // A reader never creates the file: the store does, and moves a bad one aside first.
    if (!QFile::exists(m_path))
        return false;
    auto *self = const_cast<RunHistoryModel *>(this);
    self->m_connection = std::make_unique<SqlConnection>(m_path, RunRows::readOptions());
    if (!m_connection->isOpen()) {
        self->m_connection.reset();
        return false;
    }
    return true;
}

QList<RunHistoryModel::Row> RunHistoryModel::loadPage(const std::optional<Key> &after, int limit) const
{
    QList<Row> rows;
    if (!ensureOpen())
        return rows;
    const Condition condition = conditionFor(m_filter);
    QString sql = u"SELECT "_s + RunRows::selectColumns() + u" FROM runs INDEXED BY "_s + condition.index
        + u" WHERE 1"_s + condition.where;
    if (after)
        sql += u" AND started_utc_ms <= ? AND (started_utc_ms, id) < (?, ?)"_s;
    sql += u" ORDER BY started_utc_ms DESC, id DESC LIMIT ?"_s;
    QSqlQuery query(m_connection->database());
    query.setForwardOnly(true);
    query.prepare(sql);
    for (const QVariant &value : condition.values)
        query.addBindValue(value);
    if (after) {
        query.addBindValue(after->first);
        query.addBindValue(after->first);
        query.addBindValue(after->second);
    }
    query.addBindValue(limit);
    if (!query.exec())
        return rows;
    rows.reserve(limit);
    while (query.next()) {
        Row row;
        row.run = RunRows::fromQuery(query, &row.id);
        rows.append(std::move(row));
    }
    return rows;
}

void RunHistoryModel::setFilter(const Filter &filter)
{
    beginResetModel();
    m_filter = filter;
    m_rows.clear();
    m_lateIds.clear();
    m_atEnd = false;
    m_newestIdSeen = 0;
    if (ensureOpen()) {
        QSqlQuery newest(m_connection->database());
        if (newest.exec(u"SELECT max(id) FROM runs"_s) && newest.next())
            m_newestIdSeen = newest.value(0).toLongLong();
    }
    m_rows = loadPage(std::nullopt, kPageSize);
    m_atEnd = m_rows.size() < kPageSize;
    endResetModel();
}

bool RunHistoryModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && !m_atEnd;
}

void RunHistoryModel::fetchMore(const QModelIndex &parent)
{
    if (parent.isValid() || m_atEnd)
        return;
    std::optional<Key> after;
    if (!m_rows.isEmpty())
        after = Key {m_rows.last().run.startedUtcMs, m_rows.last().id};
    QList<Row> page = loadPage(after, kPageSize);
    m_atEnd = page.size() < kPageSize;
    // Rows written after the last refresh may turn up here first; refresh() must not add them again.
    for (const Row &row : page) {
        if (row.id > m_newestIdSeen)
            m_lateIds.insert(row.id);
    }
    if (page.isEmpty())
        return;
    const auto first = static_cast<int>(m_rows.size());
    beginInsertRows({}, first, first + static_cast<int>(page.size()) - 1);
    m_rows.append(std::move(page));
    endInsertRows();
}

void RunHistoryModel::refresh()
{
    if (!ensureOpen())
        return;
    if (m_rows.isEmpty() && m_newestIdSeen == 0) {
        // The file may have been empty or absent until now.
        setFilter(m_filter);
        return;
    }
    const Condition condition = conditionFor(m_filter);
    QSqlQuery query(m_connection->database());
    query.setForwardOnly(true);
    query.prepare(
        u"SELECT "_s + RunRows::selectColumns() + u" FROM runs WHERE id > ?"_s + condition.where + u" ORDER BY id"_s);
    query.addBindValue(m_newestIdSeen);
    for (const QVariant &value : condition.values)
        query.addBindValue(value);
    if (!query.exec())
        return;
    const auto newer = [](const Row &a, const Row &b) {
        return Key {a.run.startedUtcMs, a.id} > Key {b.run.startedUtcMs, b.id};
    };
    qint64 newest = m_newestIdSeen;
    while (query.next()) {
        Row row;
        row.run = RunRows::fromQuery(query, &row.id);
        newest = std::max(newest, row.id);
        if (m_lateIds.contains(row.id))
            continue;
        // A row older than the last one loaded comes with fetchMore, in its place.
        if (!m_atEnd && !m_rows.isEmpty() && !newer(row, m_rows.last()))
            continue;
        const auto at = static_cast<int>(std::upper_bound(m_rows.begin(), m_rows.end(), row, newer) - m_rows.begin());
        beginInsertRows({}, at, at);
        m_rows.insert(at, std::move(row));
        endInsertRows();
    }
    m_newestIdSeen = newest;
    m_lateIds.clear();
}

bool RunHistoryModel::exportCsv(QIODevice *device) const
{
    QString text = u"\uFEFF"_s;
    QStringList header;
    for (int column = 0; column < ColumnCount; ++column)
        header << columnTitle(column);
    text += csvLine(header);
    std::optional<Key> after;
    for (;;) {
        const QList<Row> page = loadPage(after, 1000);
        for (const Row &row : page) {
            QStringList fields;
            for (int column = 0; column < ColumnCount; ++column)
                fields << cellText(row.run, column);
            text += csvLine(fields);
        }
        if (text.size() > 64 * 1024 || page.size() < 1000) {
            const QByteArray bytes = text.toUtf8();
            if (device->write(bytes) != bytes.size())
                return false;
            text.clear();
        }
        if (page.size() < 1000)
            return true;
        after = Key {page.last().run.startedUtcMs, page.last().id};
    }
}

QStringList RunHistoryModel::taskNames() const
{
    QStringList names;
    if (!ensureOpen())
        return names;
    // One index seek per name: no scan over the rows.
    QSqlQuery query(m_connection->database());
    query.setForwardOnly(true);
    query.prepare(u"SELECT task FROM runs INDEXED BY runs_task_started WHERE task > ? ORDER BY task LIMIT 1"_s);
    QString last = u""_s;
    for (;;) {
        query.addBindValue(last);
        if (!query.exec() || !query.next())
            return names;
        last = query.value(0).toString();
        names << last;
    }
}

RunRecord RunHistoryModel::runAt(int row) const
{
    return m_rows.value(row).run;
}

int RunHistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int RunHistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RunHistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const RunRecord &run = m_rows[index.row()].run;
    switch (role) {
    case Qt::DisplayRole:
        return cellText(run, index.column());
    case Qt::ToolTipRole:
        return toolTip(run);
    case Qt::TextAlignmentRole:
        if (index.column() == StatusCodeColumn || index.column() == DurationColumn || index.column() == BytesColumn)
            return QVariant(int(Qt::AlignRight | Qt::AlignVCenter));
        return {};
    case Qt::ForegroundRole:
        if (isFailure(run.outcome))
            return QBrush(QColor(0xa8, 0x00, 0x1c));
        if (run.outcome == RunRecord::Outcome::Missed)
            return QBrush(QColor(0x80, 0x50, 0x00));
        return {};
    case Qt::BackgroundRole:
        if (isFailure(run.outcome))
            return QBrush(QColor(0xfd, 0xe8, 0xe8));
        if (run.outcome == RunRecord::Outcome::Missed)
            return QBrush(QColor(0xff, 0xf3, 0xd0));
        return {};
    default:
        return {};
    }
}

QVariant RunHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return columnTitle(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}
