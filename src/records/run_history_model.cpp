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
#include <array>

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

// The sort key's column, or empty for the start time.
QString sortExpression(int column)
{
    switch (column) {
    case RunHistoryModel::TaskColumn:
        return u"task"_s;
    case RunHistoryModel::ResultColumn:
        return u"outcome"_s;
    case RunHistoryModel::DurationColumn:
        return u"duration_ms"_s;
    default:
        return {};
    }
}

QVariant sortValue(const RunRecord &run, int column)
{
    switch (column) {
    case RunHistoryModel::TaskColumn:
        return run.taskName;
    case RunHistoryModel::ResultColumn:
        return static_cast<int>(run.outcome);
    case RunHistoryModel::DurationColumn:
        return run.durationMs;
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
        return runCauseText(run);
    default:
        return {};
    }
}

// The failure line as the log view showed it; without one, the status line.
QString fullMessage(const RunRecord &run)
{
    return run.message.isEmpty() ? run.statusLine : run.message;
}

// The columns of the CSV: the table's, the planned minute, the final address and the redirect
// count, then the whole failure line in the place of its cause.
QStringList csvHeader()
{
    QStringList header;
    for (int column = 0; column < RunHistoryModel::MessageColumn; ++column)
        header << columnTitle(column);
    header << u"计划分钟"_s << u"最终地址"_s << u"重定向次数"_s << columnTitle(RunHistoryModel::MessageColumn);
    return header;
}

QStringList csvFields(const RunRecord &run)
{
    QStringList fields;
    for (int column = 0; column < RunHistoryModel::MessageColumn; ++column)
        fields << cellText(run, column);
    const bool missed = run.outcome == RunRecord::Outcome::Missed;
    fields << plannedMinuteText(run.plannedMinute) << run.finalAddress
           << (missed ? QString() : QString::number(run.redirects)) << fullMessage(run);
    return fields;
}

QString toolTip(const RunRecord &run)
{
    QStringList lines;
    if (!run.plannedMinute.isEmpty())
        lines << u"计划分钟：%1"_s.arg(plannedMinuteText(run.plannedMinute));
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

QString csvLine(const QStringList &fields)
{
    QStringList cells;
    cells.reserve(fields.size());
    for (const QString &field : fields)
        cells << RunHistoryModel::csvCell(field);
    return cells.join(u',') + u"\r\n"_s;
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

QString RunHistoryModel::csvCell(const QString &text)
{
    static constexpr std::array<char16_t, 7> kFormulaStarts {u'=', u'+', u'-', u'@', u'\t', u'\r', u'\0'};
    const bool formula = !text.isEmpty()
        && std::find(kFormulaStarts.begin(), kFormulaStarts.end(), text.front().unicode()) != kFormulaStarts.end();
    const bool special = formula || text.contains(u',') || text.contains(u';') || text.contains(u'"')
        || text.contains(u'\r') || text.contains(u'\n');
    if (!special)
        return text;
    QString quoted = formula ? u'\'' + text : text;
    quoted.replace(u"\""_s, u"\"\""_s);
    return u'"' + quoted + u'"';
}

bool RunHistoryModel::isSortable(int column)
{
    return column == TimeColumn || !sortExpression(column).isEmpty();
}

void RunHistoryModel::sort(int column, Qt::SortOrder order)
{
    if (!isSortable(column) || (column == m_sortColumn && order == m_sortOrder))
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    reload();
}

bool RunHistoryModel::precedes(const Row &a, const Row &b) const
{
    const bool ascending = m_sortOrder == Qt::AscendingOrder;
    const Key timeA {a.run.startedUtcMs, a.id};
    const Key timeB {b.run.startedUtcMs, b.id};
    int order = 0;
    switch (m_sortColumn) {
    case TaskColumn:
        // SQLite orders text by its UTF-8 bytes.
        order = a.run.taskName.toUtf8().compare(b.run.taskName.toUtf8());
        break;
    case ResultColumn:
        order = static_cast<int>(a.run.outcome) - static_cast<int>(b.run.outcome);
        break;
    case DurationColumn:
        order = a.run.durationMs < b.run.durationMs ? -1 : a.run.durationMs > b.run.durationMs ? 1 : 0;
        break;
    default:
        return ascending ? timeA < timeB : timeA > timeB;
    }
    if (order != 0)
        return ascending ? order < 0 : order > 0;
    return timeA > timeB;
}

QList<RunHistoryModel::Row> RunHistoryModel::loadPage(const Row *after, int limit) const
{
    QList<Row> rows;
    if (!ensureOpen())
        return rows;
    const Condition condition = conditionFor(m_filter);
    const QString key = sortExpression(m_sortColumn);
    const bool ascending = m_sortOrder == Qt::AscendingOrder;
    QVariantList values = condition.values;
    QString sql = u"SELECT "_s + RunRows::selectColumns() + u" FROM runs"_s;
    // In time order the filter's index gives the rows in order; another key is left to SQLite
    // (an index on the key where there is one, the rows of one task sorted).
    if (key.isEmpty())
        sql += u" INDEXED BY "_s + condition.index;
    sql += u" WHERE 1"_s + condition.where;
    if (after != nullptr && key.isEmpty()) {
        sql += ascending ? u" AND started_utc_ms >= ? AND (started_utc_ms, id) > (?, ?)"_s
                         : u" AND started_utc_ms <= ? AND (started_utc_ms, id) < (?, ?)"_s;
        values << after->run.startedUtcMs << after->run.startedUtcMs << after->id;
    } else if (after != nullptr) {
        // Past the row's key, or at its key and older; the first term bounds an index range.
        const QString past = ascending ? u" > ?"_s : u" < ?"_s;
        sql += u" AND "_s + key + (ascending ? u" >= ?"_s : u" <= ?"_s) + u" AND ("_s + key + past + u" OR ("_s + key
            + u" = ? AND (started_utc_ms, id) < (?, ?)))"_s;
        const QVariant value = sortValue(after->run, m_sortColumn);
        values << value << value << value << after->run.startedUtcMs << after->id;
    }
    if (key.isEmpty())
        sql += ascending ? u" ORDER BY started_utc_ms, id"_s : u" ORDER BY started_utc_ms DESC, id DESC"_s;
    else
        sql += u" ORDER BY "_s + key + (ascending ? u""_s : u" DESC"_s) + u", started_utc_ms DESC, id DESC"_s;
    sql += u" LIMIT ?"_s;
    QSqlQuery query(m_connection->database());
    query.setForwardOnly(true);
    query.prepare(sql);
    for (const QVariant &value : std::as_const(values))
        query.addBindValue(value);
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
    // Read before the rows, so that a change made while they are read is seen at the next look.
    m_dataVersion = dataVersion();
    if (ensureOpen()) {
        QSqlQuery newest(m_connection->database());
        if (newest.exec(u"SELECT max(id) FROM runs"_s) && newest.next())
            m_newestIdSeen = newest.value(0).toLongLong();
    }
    m_rows = loadPage(nullptr, kPageSize);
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
    QList<Row> page = loadPage(m_rows.isEmpty() ? nullptr : &m_rows.last(), kPageSize);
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
    m_dataVersion = dataVersion();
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
    const auto before = [this](const Row &a, const Row &b) { return precedes(a, b); };
    qint64 newest = m_newestIdSeen;
    while (query.next()) {
        Row row;
        row.run = RunRows::fromQuery(query, &row.id);
        newest = std::max(newest, row.id);
        if (m_lateIds.contains(row.id))
            continue;
        // A row after the last one loaded comes with fetchMore, in its place.
        if (!m_atEnd && !m_rows.isEmpty() && !precedes(row, m_rows.last()))
            continue;
        const auto at = static_cast<int>(std::upper_bound(m_rows.begin(), m_rows.end(), row, before) - m_rows.begin());
        beginInsertRows({}, at, at);
        m_rows.insert(at, std::move(row));
        endInsertRows();
    }
    m_newestIdSeen = newest;
    m_lateIds.clear();
}

bool RunHistoryModel::refreshIfChanged()
{
    const std::optional<qint64> version = dataVersion();
    if (!version || version == m_dataVersion)
        return false;
    refresh();
    return true;
}

std::optional<qint64> RunHistoryModel::dataVersion() const
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery query(m_connection->database());
    if (!query.exec(u"PRAGMA data_version"_s) || !query.next())
        return std::nullopt;
    return query.value(0).toLongLong();
}

bool RunHistoryModel::exportCsv(QIODevice *device) const
{
    QString text = u"\uFEFF"_s;
    text += csvLine(csvHeader());
    std::optional<Row> after;
    for (;;) {
        const QList<Row> page = loadPage(after ? &*after : nullptr, 1000);
        for (const Row &row : page)
            text += csvLine(csvFields(row.run));
        if (text.size() > 64 * 1024 || page.size() < 1000) {
            const QByteArray bytes = text.toUtf8();
            if (device->write(bytes) != bytes.size())
                return false;
            text.clear();
        }
        if (page.size() < 1000)
            return true;
        after = page.last();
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
    // The first click: the newest, the problems, the slowest first; names A to Z.
    if (orientation == Qt::Horizontal && role == Qt::InitialSortOrderRole && isSortable(section))
        return section == TaskColumn ? Qt::AscendingOrder : Qt::DescendingOrder;
    if (orientation == Qt::Horizontal && role == Qt::ToolTipRole) {
        if (section == BytesColumn)
            return u"应答正文的字节数：最后一个应答的正文，不含应答头"_s;
        if (section == MessageColumn)
            return u"原因在前；完整的失败信息见单元格的提示和导出的 CSV"_s;
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}
