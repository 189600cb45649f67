#include "ui/select_item_relay.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>

#include <utility>

SelectItemRelay::SelectItemRelay(QAbstractItemView *view, Handler handler)
    : QObject(view), m_handler(std::move(handler))
{
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &SelectItemRelay::report);
}

void SelectItemRelay::report(const QItemSelection &selected, const QItemSelection &deselected)
{
    if (m_paused)
        return;
    // One entry per row: a whole-row selection spans every column.
    QList<std::pair<QPersistentModelIndex, bool>> changes;
    const auto collect = [&changes](const QItemSelection &selection, bool state) {
        for (const QModelIndex &index : selection.indexes()) {
            if (index.column() == 0)
                changes.append({QPersistentModelIndex(index), state});
        }
    };
    collect(deselected, false);
    collect(selected, true);
    for (const auto &[index, state] : changes) {
        // An earlier call may have rebuilt the rows; a row that is gone is not reported.
        if (index.isValid())
            m_handler(index.row(), state);
    }
}
