#include "gui/task_table_model.h"

#include "tasks/task_line.h"

#include <array>

using namespace Qt::StringLiterals;

namespace {

// The fields of a line that the table shows, after the row number: name, four lists,
// last-run text, enabled text (not the address).
constexpr int kShownFields = TaskField::kEnabled + 1;
constexpr int kColumns = 1 + kShownFields;

struct Column {
    QString caption;
    int width;
};

const std::array<Column, kColumns> &columns()
{
    static const std::array<Column, kColumns> table {{
        {u"序号"_s, 50},
        {u"任务名称"_s, 80},
        {u"分钟"_s, 150},
        {u"小时"_s, 50},
        {u"星期"_s, 50},
        {u"日"_s, 50},
        {u"最后执行时间"_s, 120},
        {u"状态"_s, 50},
    }};
    return table;
}

} // namespace

TaskTableModel::TaskTableModel(QObject *parent) : QAbstractTableModel(parent) { }

void TaskTableModel::setLines(const QStringList &lines)
{
    beginResetModel();
    m_lines = lines;
    m_splitRow = -1;
    m_splitFields.clear();
    endResetModel();
}

int TaskTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

int TaskTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QString TaskTableModel::cellText(int row, int column) const
{
    if (row < 0 || row >= m_lines.size() || column < 0 || column >= kColumns)
        return {};
    if (column == 0)
        return QString::number(row + 1);
    if (m_splitRow != row) {
        m_splitFields = SplitTaskLine(m_lines.at(row));
        m_splitRow = row;
    }
    // A line edited by hand may have fewer fields: the missing cells stay empty.
    return m_splitFields.value(column - 1);
}

QVariant TaskTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::ToolTipRole)
        return m_toolTipSource ? QVariant(m_toolTipSource(index.row())) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    return cellText(index.row(), index.column());
}

QVariant TaskTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns)
        return {};
    return columns()[static_cast<size_t>(section)].caption;
}

Qt::ItemFlags TaskTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // The flags a table item of the item-based view had, so the accessibility bus sees the same states.
    return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled
        | Qt::ItemIsDropEnabled;
}

int TaskTableModel::initialColumnWidth(int column)
{
    return columns()[static_cast<size_t>(column)].width;
}
