#include "ui/select_item_relay.h"

#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using Report = std::pair<QString, bool>; // the row's text, its new state

class SelectItemRelayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.setColumnCount(2);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.setSelectionMode(QAbstractItemView::SingleSelection);
        view.setRootIsDecorated(false);
        view.resize(300, 300);
        addRows();
        relay = new SelectItemRelay(&view, [this](int row, bool selected) {
            reports.emplace_back(view.topLevelItem(row)->text(0), selected);
            if (afterReport)
                afterReport(selected);
        });
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    void addRows()
    {
        for (const QString &name : {u"A"_s, u"B"_s, u"C"_s})
            new QTreeWidgetItem(&view, QStringList {name, name.toLower()});
    }

    void click(QTreeWidgetItem *item, int column = 0)
    {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
            view.visualItemRect(item).center() + QPoint(view.columnViewportPosition(column), 0));
    }

    QTreeWidget view;
    SelectItemRelay *relay = nullptr;
    std::vector<Report> reports;
    std::function<void(bool selected)> afterReport;
};

TEST_F(SelectItemRelayTest, MovingTheSelectionReportsTheLoserFirstThenTheWinner)
{
    click(view.topLevelItem(0));
    EXPECT_EQ(reports, (std::vector<Report> {{u"A"_s, true}}));

    reports.clear();
    click(view.topLevelItem(2), 1);
    EXPECT_EQ(reports, (std::vector<Report> {{u"A"_s, false}, {u"C"_s, true}}));

    reports.clear();
    QTest::keyClick(view.viewport(), Qt::Key_Up);
    EXPECT_EQ(reports, (std::vector<Report> {{u"C"_s, false}, {u"B"_s, true}}));
}

TEST_F(SelectItemRelayTest, ClickingEmptySpaceDeselectsAndReportsTheRowThatLostIt)
{
    click(view.topLevelItem(1));
    reports.clear();

    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(10, view.viewport()->height() - 5));

    EXPECT_EQ(reports, (std::vector<Report> {{u"B"_s, false}}));
    EXPECT_TRUE(view.selectedItems().isEmpty());
}

TEST_F(SelectItemRelayTest, ClickingTheSelectedRowAgainReportsNothing)
{
    click(view.topLevelItem(1));
    reports.clear();
    click(view.topLevelItem(1));
    EXPECT_TRUE(reports.empty());
}

TEST_F(SelectItemRelayTest, ARebuildWhilePausedReportsNothing)
{
    click(view.topLevelItem(1));
    reports.clear();

    relay->setPaused(true);
    view.clear();
    addRows();
    view.clearSelection();
    relay->setPaused(false);
    EXPECT_TRUE(reports.empty());

    click(view.topLevelItem(0));
    EXPECT_EQ(reports, (std::vector<Report> {{u"A"_s, true}}));
}

TEST_F(SelectItemRelayTest, AHandlerThatRebuildsTheRowsEndsTheReportsOfGoneRows)
{
    click(view.topLevelItem(0));
    reports.clear();
    // The report of the row that lost the selection rebuilds the table, as a handler of the
    // window might: the row that gained it is gone and is not reported.
    afterReport = [this](bool selected) {
        if (!selected) {
            relay->setPaused(true);
            view.clear();
            addRows();
            relay->setPaused(false);
        }
    };
    click(view.topLevelItem(1));
    EXPECT_EQ(reports, (std::vector<Report> {{u"A"_s, false}}));
}

} // namespace
