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
#include <QLabel>
#include <QTest>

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

} // namespace
