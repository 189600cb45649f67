#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <functional>

// The task table's rows: the row number, then the fields of each task line that the table
// shows. Cells are cut from the line when the view asks for them, so a long task list costs
// the table no more than the lines it already shares with TaskLines.
class TaskTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit TaskTableModel(QObject *parent = nullptr);

    // Shows these lines from now on (a shared copy: later changes to the caller's list are not
    // seen until the next call).
    void setLines(const QStringList &lines);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The cell's text: the row number in column 0, a shown field or "" after it.
    QString cellText(int row, int column) const;
    // Where a row's tooltip comes from (none when empty); asked only when the view shows one.
    void setToolTipSource(std::function<QString(int row)> source) { m_toolTipSource = std::move(source); }

    // The task line the row shows ("" beyond the rows).
    QString line(int row) const { return m_lines.value(row); }
    // The width the column starts with, in pixels.
    static int initialColumnWidth(int column);

private:
    QStringList m_lines;
    std::function<QString(int row)> m_toolTipSource;
    // The last line cut into fields: a painted row asks for all its cells in turn.
    mutable int m_splitRow = -1;
    mutable QStringList m_splitFields;
};
