#pragma once

#include <QObject>

#include <functional>

class QAbstractItemView;
class QItemSelection;

// Reports the row selection of a list view as a Windows list view does: one call for every
// change of a row's selected state, first for the rows that lost it, then for the rows that
// gained it. Moving the selection from A to B gives (A, false) then (B, true); clicking empty
// space gives (A, false). A rebuild of the rows is not a selection change: pause the relay
// around it.
class SelectItemRelay : public QObject {
    Q_OBJECT

public:
    // The row is its position in the view's model.
    using Handler = std::function<void(int row, bool selected)>;

    // The view keeps its model for the relay's life.
    SelectItemRelay(QAbstractItemView *view, Handler handler);

    void setPaused(bool paused) { m_paused = paused; }

private:
    void report(const QItemSelection &selected, const QItemSelection &deselected);

    Handler m_handler;
    bool m_paused = false;
};
