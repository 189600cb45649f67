// 执行记录: the filters over the store's rows, live rows, and the CSV export.
#include "gui/run_history_window.h"

#include "records/run_history_model.h"
#include "records/run_store.h"
#include "support/qstring_printer.h"
#include "support/temp_work_dir.h"
#include "ui/message_boxes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

RunRecord runOf(const QString &task, RunRecord::Outcome outcome, const QDateTime &at)
{
    RunRecord run;
    run.taskName = task;
    run.outcome = outcome;
    run.startedUtcMs = at.toMSecsSinceEpoch();
    run.durationMs = 10;
    run.statusCode = outcome == RunRecord::Outcome::Success ? 200 : 0;
    return run;
}

TEST(RunHistoryWindowTest, FiltersByTaskResultAndDateFollowNewRowsAndExportTheFilteredRows)
{
    TempWorkDir dir;
    MessageBoxRecorder boxes;
    RunStore store(dir.path());
    const QDate today = QDate::currentDate();
    const QDateTime noon(today, QTime(12, 0));
    using O = RunRecord::Outcome;
    store.record(runOf(u"甲"_s, O::Success, noon.addDays(-2)));
    store.record(runOf(u"甲"_s, O::NetworkFailure, noon.addDays(-1)));
    store.record(runOf(u"乙"_s, O::HttpFailure, noon.addDays(-1)));
    store.record(runOf(u"乙"_s, O::Missed, noon.addDays(-1)));
    store.record(runOf(u"乙"_s, O::Success, noon.addSecs(-3600)));
    ASSERT_TRUE(store.waitUntilIdle());

    RunHistoryWindow window(store);
    window.show();
    RunHistoryModel *model = window.model();
    EXPECT_EQ(window.windowTitle(), u"执行记录"_s);
    EXPECT_EQ(model->rowCount(), 5);

    struct Case {
        const char *what;
        QString task;
        int result; // index in the result box: all, failures, missed
        std::optional<std::pair<QDate, QDate>> days;
        int rows;
    };
    const Case cases[] = {
        {"every run", {}, 0, {}, 5},
        {"one task", u"乙"_s, 0, {}, 3},
        {"failures", {}, 1, {}, 2},
        {"failures of one task", u"甲"_s, 1, {}, 1},
        {"missed", {}, 2, {}, 1},
        {"yesterday", {}, 0, std::pair {today.addDays(-1), today.addDays(-1)}, 3},
        {"the last two days of one task", u"甲"_s, 0, std::pair {today.addDays(-1), today}, 1},
        {"three days", {}, 0, std::pair {today.addDays(-2), today}, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        window.showTask(c.task);
        window.resultFilter->setCurrentIndex(c.result);
        window.dateFilter->setChecked(c.days.has_value());
        if (c.days) {
            window.fromDate->setDate(c.days->first);
            window.toDate->setDate(c.days->second);
        }
        EXPECT_EQ(model->rowCount(), c.rows);
    }

    // Failures of 乙, then a new failure of 乙 comes while the window is open.
    window.showTask(u"乙"_s);
    window.resultFilter->setCurrentIndex(1);
    window.dateFilter->setChecked(false);
    ASSERT_EQ(model->rowCount(), 1);
    store.record(runOf(u"乙"_s, O::NetworkFailure, QDateTime::currentDateTime()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount() == 2; }, 10000)) << "the new row did not show";

    ASSERT_TRUE(window.exportTo(dir.filePath(u"out.csv"_s)));
    const QByteArray csv = dir.readFile(u"out.csv"_s);
    EXPECT_TRUE(csv.startsWith("\xEF\xBB\xBF")) << "no byte-order mark";
    EXPECT_EQ(csv.count("\r\n"), 3) << csv.toStdString(); // the header and the two rows shown
    EXPECT_FALSE(window.exportTo(dir.filePath(u"no-such-folder/out.csv"_s)));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].kind, MessageBoxKind::Error);
}

class RunHistoryWindowFeatures : public ::testing::Test {
protected:
    RunHistoryWindow &open()
    {
        window = std::make_unique<RunHistoryWindow>(store);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

    TempWorkDir dir;
    MessageBoxRecorder boxes;
    RunStore store {dir.path()};
    std::unique_ptr<RunHistoryWindow> window;
};

TEST_F(RunHistoryWindowFeatures, HeaderClicksSortTheNameColumnFitsAndEscCloses)
{
    using O = RunRecord::Outcome;
    const QString longName = u"每天早上八点半同步仓库里全部的订单数据"_s;
    const QDateTime now = QDateTime::currentDateTime();
    store.record(runOf(u"甲"_s, O::Success, now.addSecs(-30)));
    store.record(runOf(longName, O::NetworkFailure, now.addSecs(-20)));
    store.record(runOf(u"乙"_s, O::Missed, now.addSecs(-10)));
    ASSERT_TRUE(store.waitUntilIdle());
    RunHistoryWindow &w = open();
    RunHistoryModel *model = w.model();
    QHeaderView *header = w.table->header();

    EXPECT_GE(header->sectionSize(RunHistoryModel::TaskColumn), w.table->fontMetrics().horizontalAdvance(longName))
        << "the name column cuts the longest name";

    const auto clickHeader = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    };
    const auto tasks = [&] {
        QStringList names;
        for (int row = 0; row < model->rowCount(); ++row)
            names << model->runAt(row).taskName;
        return names;
    };
    EXPECT_EQ(tasks(), (QStringList {u"乙"_s, longName, u"甲"_s})) << "newest first";
    struct Click {
        const char *what;
        int column;
        int sortColumn;
        QStringList tasks;
    };
    const Click clicks[] = {
        {"name: A to Z (UTF-8: 乙 E4, 每 E6, 甲 E7)", RunHistoryModel::TaskColumn, RunHistoryModel::TaskColumn,
            {u"乙"_s, longName, u"甲"_s}},
        {"result: problems first (missed, network failure, success)", RunHistoryModel::ResultColumn,
            RunHistoryModel::ResultColumn, {u"乙"_s, longName, u"甲"_s}},
        {"result again: the other way", RunHistoryModel::ResultColumn, RunHistoryModel::ResultColumn,
            {u"甲"_s, longName, u"乙"_s}},
        {"a status code does not sort", RunHistoryModel::StatusCodeColumn, RunHistoryModel::ResultColumn,
            {u"甲"_s, longName, u"乙"_s}},
        {"time: newest first", RunHistoryModel::TimeColumn, RunHistoryModel::TimeColumn, {u"乙"_s, longName, u"甲"_s}},
        {"time again: oldest first", RunHistoryModel::TimeColumn, RunHistoryModel::TimeColumn,
            {u"甲"_s, longName, u"乙"_s}},
    };
    for (const Click &click : clicks) {
        SCOPED_TRACE(click.what);
        clickHeader(click.column);
        EXPECT_EQ(model->sortColumn(), click.sortColumn);
        EXPECT_EQ(header->sortIndicatorSection(), click.sortColumn);
        EXPECT_EQ(tasks(), click.tasks);
    }

    // Esc in the table closes the window, as it closes a dialog.
    w.table->setFocus();
    QTest::keyClick(w.table, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
}

// Over the main window, and whole on its screen (the offscreen screen is 800 x 600).
TEST_F(RunHistoryWindowFeatures, OpensCentredOverTheMainWindowAndOnItsScreen)
{
    QWidget mainWindow;
    mainWindow.setGeometry(200, 150, 400, 300);
    mainWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow));
    RunHistoryWindow w(store, &mainWindow);
    w.resize(300, 200);
    w.openOver(&mainWindow);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QPoint offset = w.frameGeometry().center() - mainWindow.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 4)
        << "centre " << w.frameGeometry().center().x() << "," << w.frameGeometry().center().y();
    // Moved by the operator, it stays where it is while open.
    w.move(10, 10);
    w.openOver(&mainWindow);
    EXPECT_EQ(w.pos(), QPoint(10, 10));

    // Over a main window at the screen's edge, it stays on the screen.
    w.close();
    mainWindow.move(650, 500);
    w.openOver(&mainWindow);
    const QRect screen = mainWindow.screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(w.frameGeometry())) << "at " << w.x() << "," << w.y();
}

TEST_F(RunHistoryWindowFeatures, ClearRecordsAsksThenRemovesTheChosenTasksRowsOrAll)
{
    using O = RunRecord::Outcome;
    const QDateTime now = QDateTime::currentDateTime();
    store.record(runOf(u"甲"_s, O::Success, now.addSecs(-30)));
    store.record(runOf(u"甲"_s, O::NetworkFailure, now.addSecs(-20)));
    store.record(runOf(u"乙"_s, O::Success, now.addSecs(-10)));
    ASSERT_TRUE(store.waitUntilIdle());
    RunHistoryWindow &w = open();
    RunHistoryModel *model = w.model();
    w.showTask(u"甲"_s);
    w.resultFilter->setCurrentIndex(1); // failures: the clear still takes every row of the task
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(w.clearButton->text(), u"清除记录…"_s);

    // 取消: nothing goes.
    w.clearButton->click();
    ASSERT_TRUE(store.waitUntilIdle());
    QTest::qWait(50);
    EXPECT_EQ(model->rowCount(), 1);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].kind, MessageBoxKind::Question);
    EXPECT_EQ(boxes.boxes()[0].text, u"确定要清除任务“甲”的全部执行记录吗？此操作不能撤销。"_s);

    // 确定: 甲's rows go, 乙's stay.
    boxes.answerQuestions(true);
    w.clearButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount() == 0 && w.clearButton->isEnabled(); }, 10000));
    w.showTask({});
    w.resultFilter->setCurrentIndex(0);
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->runAt(0).taskName, u"乙"_s);

    // Of every task.
    w.clearButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount() == 0 && w.clearButton->isEnabled(); }, 10000));
    EXPECT_EQ(boxes.boxes().back().text, u"确定要清除全部任务的执行记录吗？此操作不能撤销。"_s);
    EXPECT_EQ(w.taskFilter->count(), 1) << "no task has rows";
    EXPECT_EQ(boxes.boxes().size(), 3u) << "no error box";

    // The store goes on writing.
    store.record(runOf(u"丙"_s, O::Success, now));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount() == 1; }, 10000));
}

// The headless service in the same folder writes to the same runs.db: its rows show while the
// window is open, as our own do, though no signal of ours tells of them.
TEST_F(RunHistoryWindowFeatures, RowsAnotherProgramWritesShowWhileTheWindowIsOpen)
{
    const QString sqlite = QStandardPaths::findExecutable(u"sqlite3"_s);
    ASSERT_FALSE(sqlite.isEmpty()) << "sqlite3 is missing (scripts/setup.sh installs it)";
    store.record(runOf(u"甲"_s, RunRecord::Outcome::Success, QDateTime::currentDateTime().addSecs(-5)));
    ASSERT_TRUE(store.waitUntilIdle());
    RunHistoryWindow &w = open();
    w.showTask(u"甲"_s);
    w.showTask({});
    ASSERT_EQ(w.model()->rowCount(), 1);

    const QString insert
        = u"INSERT INTO runs (task, \"trigger\", planned_minute, started_utc_ms, duration_ms, outcome, status_code, "
          u"status_line, bytes, redirects, final_address, message) VALUES ('服务', 0, '', %1, 5, 0, 200, "
          u"'HTTP/1.1 200 OK', 2, 0, 'http://127.0.0.1/', '')"_s.arg(QDateTime::currentMSecsSinceEpoch());
    QProcess other;
    other.start(sqlite, {u"-cmd"_s, u".timeout 5000"_s, store.databasePath(), insert});
    ASSERT_TRUE(other.waitForFinished(20000));
    ASSERT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();

    ASSERT_TRUE(QTest::qWaitFor([&] { return w.model()->rowCount() == 2; }, 10000)) << "the other program's row";
    EXPECT_EQ(w.model()->runAt(0).taskName, u"服务"_s);
    EXPECT_GE(w.taskFilter->findData(u"服务"_s), 0) << "its task is offered in the filter";
}

} // namespace
