// 立即执行 against a loopback server, the alerts it gives, and the table's tooltips.
#include "core/clock.h"
#include "core/time_text.h"
#include "core/ui_handover.h"
#include "gui/process_values.h"
#include "gui/run_history_window.h"
#include "gui/task_table_model.h"
#include "gui/task_tool_tip.h"
#include "gui/tform3.h"
#include "gui/window_records.h"
#include "records/run_history_model.h"
#include "records/run_store.h"
#include "records/sql_connection.h"
#include "records/store_fault.h"
#include "scheduler/manual_run.h"
#include "support/qstring_printer.h"
#include "support/runs_fixture.h"
#include "support/scripted_http_server.h"
#include "support/task_file_bytes.h"
#include "support/temp_work_dir.h"
#include "ui/desktop_alert.h"
#include "ui/message_boxes.h"
#include "ui/system_tray.h"

#include <QCheckBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct ShownAlert {
    AlertChannel channel;
    AlertIcon icon;
    QString caption;
    QString text;
};

class RunNowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setSystemTrayAvailableForTesting(true);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        setDesktopAlertHook([this](AlertChannel channel, AlertIcon icon, const QString &caption, const QString &text) {
            alerts.push_back({channel, icon, caption, text});
        });
    }
    void TearDown() override
    {
        form.reset();
        reopenUiHandover();
        setDesktopAlertHook({});
        setSystemTrayAvailableForTesting(std::nullopt);
    }

    TForm3 &open(const QString &address)
    {
        dir.writeFile(u"task.txt"_s, taskFileBytes({u"甲|1||||||"_s + address}));
        form = std::make_unique<TForm3>();
        return *form;
    }

    QStringList logLines() const { return form->RichEdit1->toPlainText().split(u'\n'); }
    RunHistoryModel *history() const { return form->records().historyWindow()->model(); }

    TempWorkDir dir;
    MessageBoxRecorder boxes;
    std::vector<ShownAlert> alerts;
    std::unique_ptr<TForm3> form;
    int m_runs = 0;
};

TEST_F(RunNowTest, RunNowLogsRecordsAndAlertsLikeAScheduledRunAndRefusesASecondWhileItRuns)
{
    std::atomic<bool> release {false};
    ScriptedHttpServer server([&release](ScriptedConnection &connection) {
        if (connection.readRequest().isEmpty())
            return;
        for (int waited = 0; !release && waited < 20000; waited += 20)
            connection.pause(20);
        connection.send(httpAnswer("HTTP/1.1 500 Internal Server Error", {u"Connection: close"_s.toLatin1()}, "no"));
        connection.waitForPeerClose(5000);
    });
    TForm3 &window = open(server.url(u"/now?a=1"));
    window.records().showHistory({});

    window.runNowClick(TaskLines.first());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, 20000)) << "no request came";
    window.runNowClick(TaskLines.first());
    window.runNowClick(TaskLines.first());
    EXPECT_EQ(boxes.texts(), (QStringList {ManualRuns::refusalText(u"甲"_s), ManualRuns::refusalText(u"甲"_s)}));
    EXPECT_EQ(boxes.boxes().front().kind, MessageBoxKind::Message);

    release = true;
    RunHistoryModel *history = window.records().historyWindow()->model();
    ASSERT_TRUE(QTest::qWaitFor([&] { return history->rowCount() == 1; }, 20000)) << "the run was not recorded";
    EXPECT_EQ(server.requests(), QList<QByteArray> {loopbackGetHead("/now?a=1", server.port())});

    const RunRecord run = history->runAt(0);
    EXPECT_EQ(run.taskName, u"甲"_s);
    EXPECT_EQ(run.trigger, RunRecord::Trigger::Manual);
    EXPECT_EQ(run.outcome, RunRecord::Outcome::HttpFailure);
    EXPECT_EQ(run.statusCode, 500);

    // The run line, then the failure line, as a scheduled run writes them.
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 3) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[1].startsWith(u"执行任务:甲,最后执行时间"_s)) << lines[1].toStdString();
    EXPECT_EQ(lines[2], run.message);
    EXPECT_TRUE(lines[2].startsWith(u"网页访问错误"_s)) << lines[2].toStdString();
    EXPECT_TRUE(LastRunStamps.lookup(u"甲"_s).isEmpty()) << "run now stamped the register";

    // Its first failure gives an alert, captioned with the application title.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.empty(); }, 5000));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].caption, applicationTitle());
    EXPECT_EQ(alerts[0].text, u"任务“甲”执行失败。\n"_s + run.message);

    // Free again once it has ended.
    boxes.clear();
    window.runNowClick(TaskLines.first());
    EXPECT_TRUE(boxes.boxes().empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return history->rowCount() == 2; }, 20000));
}

TEST_F(RunNowTest, ClosingTheWindowDuringARunNowCancelsTheVisit)
{
    ScriptedHttpServer server([](ScriptedConnection &connection) {
        connection.readRequest();
        connection.pause(60000); // never answers; ends when the server stops
    });
    TForm3 &window = open(server.url(u"/silent"));
    window.runNowClick(TaskLines.first());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, 20000)) << "no request came";

    QElapsedTimer timer;
    timer.start();
    window.close();
    // Far below the 30 s a visit of a silent server would otherwise wait for.
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_TRUE(alerts.empty()) << "a cancelled run gave an alert";
}

TEST_F(RunNowTest, TheAlertGoesToTheDesktopServiceWithoutANotificationArea)
{
    TForm3 &window = open(u"http://127.0.0.1:9/"_s);
    RunRecord run;
    run.taskName = u"甲"_s;
    run.outcome = RunRecord::Outcome::NetworkFailure;
    run.startedUtcMs = QDateTime::currentMSecsSinceEpoch();
    run.message = u"网页访问错误：x"_s;

    // Each a polling cycle of its own.
    setSystemTrayAvailableForTesting(false);
    window.records().runRecorded(run);
    window.records().cycleEnded();
    run.outcome = RunRecord::Outcome::Success;
    setSystemTrayAvailableForTesting(true);
    window.records().runRecorded(run);
    window.records().cycleEnded();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].channel, AlertChannel::Desktop);
    EXPECT_EQ(alerts[0].icon, AlertIcon::Warning);
    EXPECT_EQ(alerts[1].text, u"任务“甲”已恢复，执行成功。"_s);
    EXPECT_EQ(alerts[1].icon, AlertIcon::Information) << "a recovery is good news";

    // Off in the settings: nothing.
    AppSettings off = window.records().settings();
    off.alertsEnabled = false;
    window.records().applySettings(off);
    run.outcome = RunRecord::Outcome::NetworkFailure;
    window.records().runRecorded(run);
    window.records().cycleEnded();
    EXPECT_EQ(alerts.size(), 2u);
}

// Another program holds runs.db locked through a connection of its own while it lives.
class DatabaseLock {
public:
    explicit DatabaseLock(const QString &path) : m_connection(path, QString())
    {
        QSqlQuery lock(m_connection.database());
        m_locked = lock.exec(u"BEGIN EXCLUSIVE"_s);
    }
    ~DatabaseLock() { m_connection.database().rollback(); }
    bool locked() const { return m_locked; }

private:
    SqlConnection m_connection;
    bool m_locked = false;
};

// A fault of the run records met while the window runs: said once as an alert, with its cause
// and the rows lost; shown above the history window's table with the rows lost so far, and
// gone once a row is kept again. The same cause again within the hour is shown, not said.
TEST_F(RunNowTest, ARecordsFaultIsSaidOnceWithItsCauseShownWithItsCountAndGoneWhenRowsAreKeptAgain)
{
    TForm3 &window = open(u"http://127.0.0.1:9/"_s);
    window.records().showHistory({});
    RunHistoryWindow *history = window.records().historyWindow();
    RunStore &store = *window.records().runStore();
    const auto record = [&] {
        window.records().recorder()->record(makeRun(u"甲"_s, QDateTime::currentMSecsSinceEpoch()));
        ASSERT_TRUE(store.waitUntilIdle());
    };
    const QString locked = u"执行记录无法保存（数据库被其他程序占用），已缺少 %1 条记录。"_s;
    EXPECT_TRUE(history->faultText->isHidden());
    {
        DatabaseLock lock(store.databasePath());
        ASSERT_TRUE(lock.locked());
        record();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.empty(); }, 5000)) << "the fault was not said";
        EXPECT_EQ(alerts[0].text, locked.arg(1));
        EXPECT_EQ(alerts[0].caption, applicationTitle());
        record();
        ASSERT_TRUE(QTest::qWaitFor([&] { return history->faultText->text() == locked.arg(2); }, 5000))
            << history->faultText->text().toStdString();
        EXPECT_FALSE(history->faultText->isHidden());
    }
    record();
    ASSERT_TRUE(QTest::qWaitFor([&] { return history->faultText->isHidden(); }, 5000)) << "the banner stayed";
    {
        DatabaseLock lock(store.databasePath());
        ASSERT_TRUE(lock.locked());
        record();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !history->faultText->isHidden(); }, 5000));
        EXPECT_EQ(history->faultText->text(), locked.arg(1)) << "a new fault counts its own rows";
    }
    QTest::qWait(100);
    EXPECT_EQ(alerts.size(), 1u) << "the same cause was said again within the hour";
    EXPECT_EQ(store.missingCount(), 3);
}

// The CSV export never replaces runs.db or a file of SQLite's beside it.
TEST_F(RunNowTest, TheExportNeverWritesOverRunsDb)
{
    TForm3 &window = open(u"http://127.0.0.1:9/"_s);
    window.records().showHistory({});
    RunHistoryWindow *history = window.records().historyWindow();
    RunStore &store = *window.records().runStore();
    window.records().recorder()->record(makeRun(u"甲"_s, QDateTime::currentMSecsSinceEpoch()));
    ASSERT_TRUE(store.waitUntilIdle());
    for (const QString &name : {u"runs.db"_s, u"runs.db-wal"_s, u"./runs.db-shm"_s}) {
        boxes.clear();
        EXPECT_FALSE(history->exportTo(dir.filePath(name)));
        EXPECT_EQ(boxes.texts(), QStringList {u"不能导出到执行记录文件本身："_s + dir.filePath(name) + u'.'});
    }
    RunsFixture fixture(store.databasePath());
    EXPECT_EQ(fixture.scalar(u"SELECT count(*) FROM runs"_s), 1);
}

// What the opening of runs.db met is said once the window runs (it happens before the window
// listens): a damaged file moved aside, naming the kept file, or a file it cannot use, with
// its cause. With alerts off nothing is said, and the history window shows it all the same.
TEST_F(RunNowTest, WhatTheOpeningOfRunsDbMetIsSaidOnceTheWindowRuns)
{
    struct Case {
        const char *what;
        std::function<void(const QString &path)> make;
        bool alertsEnabled;
        bool movedAside; // else: a file of a newer version, left alone
    };
    const Case cases[] = {
        {"damaged",
            [](const QString &path) {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("task.txt is not this\n" + QByteArray(5000, 'x'));
            },
            true, true},
        {"newer", [](const QString &path) { RunsFixture(path).scalar(u"PRAGMA user_version = 99"_s); }, true, false},
        {"newer, alerts off", [](const QString &path) { RunsFixture(path).scalar(u"PRAGMA user_version = 99"_s); },
            false, false},
    };
    const QString newer = u"执行记录无法保存（runs.db 由较新版本的程序建立），%1"_s;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir folder;
        alerts.clear();
        AppSettings settings;
        settings.alertsEnabled = c.alertsEnabled;
        ASSERT_TRUE(saveAppSettings(settings));
        c.make(folder.filePath(u"runs.db"_s));
        folder.writeFile(u"task.txt"_s, taskFileBytes({u"甲|1|||||是|http://127.0.0.1:9/"_s}));
        {
            TForm3 window;
            const QString kept = folder.filePath(u"runs.db.corrupt"_s);
            const QString said = c.movedAside ? movedAsideText(kept) : newer.arg(u"目前尚未缺少记录。"_s);
            if (c.alertsEnabled) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.empty(); }, 5000)) << "nothing was said";
                EXPECT_EQ(alerts[0].text, said);
            }
            window.records().recorder()->record(makeRun(u"甲"_s, QDateTime::currentMSecsSinceEpoch()));
            ASSERT_TRUE(window.records().runStore()->waitUntilIdle());
            window.records().showHistory({});
            const QLabel *banner = window.records().historyWindow()->faultText;
            const QString shown = c.movedAside ? said : newer.arg(u"已缺少 1 条记录。"_s);
            EXPECT_TRUE(QTest::qWaitFor([&] { return banner->text() == shown; }, 5000)) << banner->text().toStdString();
            EXPECT_FALSE(banner->isHidden());
            QTest::qWait(100);
            EXPECT_EQ(alerts.size(), c.alertsEnabled ? 1u : 0u);
            EXPECT_EQ(folder.exists(u"runs.db.corrupt"_s), c.movedAside);
            EXPECT_EQ(window.records().runStore()->missingCount(), c.movedAside ? 0 : 1);
        }
        reopenUiHandover();
    }
}

// After 立即执行 the operator sees the run line, unless the editor holds a change not saved: any
// field that differs from the task as it was loaded (or from the empty fields of a new task).
TEST_F(RunNowTest, RunNowShowsTheLogPageUnlessTheEditorHoldsAnUnsavedChange)
{
    dir.writeFile(u"task.txt"_s, taskFileBytes({u"甲|0,30|8|1|15||是|http://127.0.0.1:9/"_s}));
    form = std::make_unique<TForm3>();
    TForm3 &window = *form;
    const auto runNowShowsLog = [&] {
        // The run before has been recorded; its name is free a moment later.
        for (int tries = 0; tries < 250; ++tries) {
            boxes.clear();
            window.runNowClick(TaskLines.first());
            if (boxes.boxes().empty())
                break;
            QTest::qWait(20);
        }
        // Recorded, before the next run now.
        ++m_runs;
        EXPECT_TRUE(QTest::qWaitFor([&] { return history()->rowCount() == m_runs; }, 20000));
        return window.PageControl1->currentWidget() == window.TabSheet2;
    };
    const struct {
        const char *what;
        std::function<void()> edit;
        bool unsaved;
    } cases[] = {
        {"loaded, untouched", [] {}, false},
        {"name", [&] { window.Edit1->setText(u"乙"_s); }, true},
        {"day list", [&] { window.Edit2->setText(u"1,2"_s); }, true},
        {"weekday list", [&] { window.Edit3->setText({}); }, true},
        {"hour list", [&] { window.Edit4->setText(u"9"_s); }, true},
        {"address", [&] { window.Edit5->setText(u"http://127.0.0.1:9/x"_s); }, true},
        {"enabled box", [&] { window.CheckBox1->setChecked(false); }, true},
        {"a minute more", [&] { window.ListBox1->item(5)->setSelected(true); }, true},
        {"changed and changed back",
            [&] {
                window.Edit4->setText(u"9"_s);
                window.Edit4->setText(u"8"_s);
            },
            false},
    };
    window.records().showHistory({});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        window.ListView1SelectItem(0, true);
        ASSERT_EQ(window.PageControl1->currentWidget(), window.TabSheet1);
        c.edit();
        EXPECT_EQ(window.editorHasUnsavedChange(), c.unsaved);
        EXPECT_EQ(runNowShowsLog(), !c.unsaved);
    }
    // A new task: its empty fields are no change; a typed name is.
    window.Button3Click();
    EXPECT_FALSE(window.editorHasUnsavedChange());
    window.Edit1->setText(u"丙"_s);
    EXPECT_TRUE(window.editorHasUnsavedChange());
    EXPECT_FALSE(runNowShowsLog());
    // Once saved, the stored values are the starting point.
    window.ListBox1->item(0)->setSelected(true);
    window.Edit5->setText(u"http://127.0.0.1:9/"_s);
    window.Button1Click();
    EXPECT_EQ(TaskLines.size(), 2);
    EXPECT_FALSE(window.editorHasUnsavedChange());
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join(u'\n').toStdString();
}

TEST(TaskToolTipTest, NextRunsOrWhyNeverTheLastRunAndTheLastDay)
{
    NextRunsAnswer runs;
    for (int i = 0; i < 3; ++i)
        runs.runs.append(PlannedRun {0, LocalTime {QDate(2027, 1, 15), QTime(8, 30 + i)}});
    NextRunsAnswer never;
    never.never = NeverReason::Disabled;
    never.reason = u"不会执行：任务未启用"_s;
    TaskRunSummary none;
    TaskRunSummary some;
    some.hasLastRun = true;
    some.lastStartedUtcMs = QDateTime(QDate(2027, 1, 15), QTime(8, 0, 5)).toMSecsSinceEpoch();
    some.lastOutcome = RunRecord::Outcome::NetworkFailure;
    some.lastDurationMs = 1234;
    some.runs24h = 12;
    some.failures24h = 2;
    some.missed24h = 1;

    const QChar sep = localeTimeSeparator();
    const auto t = [sep](int minute) { return u"2027-01-15 08"_s + sep + QString::number(minute) + sep + u"00"_s; };
    EXPECT_EQ(taskToolTipText(runs, some),
        u"下次执行：\n  "_s + t(30) + u"\n  "_s + t(31) + u"\n  "_s + t(32)
            + u"\n最后执行：2027-01-15 08:00:05 网络失败，耗时 1234 毫秒\n最近 24 小时：执行 12 次，失败 2 次，错过 1 次"_s);
    EXPECT_EQ(taskToolTipText(never, none),
        u"不会执行：任务未启用\n最后执行：无记录\n最近 24 小时：执行 0 次，失败 0 次，错过 0 次"_s);
}

TEST_F(RunNowTest, ARowsTooltipReadsTheRecordsAndTheSchedule)
{
    dir.writeFile(
        u"task.txt"_s, taskFileBytes({u"甲|1,2,3||||||http://127.0.0.1:9/"_s, u"乙|1|||||否|http://127.0.0.1:9/"_s}));
    form = std::make_unique<TForm3>();
    RunRecord run;
    run.taskName = u"甲"_s;
    run.startedUtcMs = QDateTime::currentMSecsSinceEpoch() - 60000;
    run.durationMs = 42;
    form->records().runStore()->record(run);
    ASSERT_TRUE(form->records().runStore()->waitUntilIdle());

    const QAbstractItemModel *model = form->ListView1->model();
    const QStringList first = model->index(0, 3).data(Qt::ToolTipRole).toString().split(u'\n');
    ASSERT_EQ(first.size(), 6) << first.join(u'\n').toStdString();
    EXPECT_EQ(first[0], u"下次执行："_s);
    EXPECT_TRUE(first[5].startsWith(u"最近 24 小时：执行 1 次，失败 0 次"_s)) << first[5].toStdString();
    EXPECT_TRUE(first[4].endsWith(u"成功，耗时 42 毫秒"_s)) << first[4].toStdString();
    EXPECT_EQ(model->index(1, 0).data(Qt::ToolTipRole).toString().section(u'\n', 0, 0), u"不会执行：任务未启用"_s);
    // The cells themselves are as they were.
    EXPECT_EQ(model->index(0, 1).data().toString(), u"甲"_s);
}

TEST_F(RunNowTest, ARowsTooltipLeavesOutTheMinuteInWhichTheTaskHasAlreadyRun)
{
    dir.writeFile(
        u"task.txt"_s, taskFileBytes({u"Job甲|||||||http://127.0.0.1:9/"_s, u"乙|||||||http://127.0.0.1:9/"_s}));
    form = std::make_unique<TForm3>();
    const QAbstractItemModel *model = form->ListView1->model();
    const auto minuteOf = [](const LocalTime &time) {
        return LocalTime {time.date, QTime(time.time.hour(), time.time.minute())};
    };
    // The register as the worker leaves it when Job甲 ran in this minute (stored under another
    // spelling: names are compared without regard to letter case); 乙 has not run.
    LocalTime minute;
    QStringList ran;
    QStringList notRan;
    for (int attempt = 0; attempt < 3; ++attempt) {
        minute = minuteOf(systemClock().now());
        LastRunStamps.store(u"JOB甲"_s, minuteStamp(minute));
        ran = model->index(0, 3).data(Qt::ToolTipRole).toString().split(u'\n');
        notRan = model->index(1, 3).data(Qt::ToolTipRole).toString().split(u'\n');
        if (minuteOf(systemClock().now()) == minute)
            break; // not read across the turn of a minute
    }
    LastRunStamps.clear();

    const LocalTime next = LocalTime::fromDateTime(minute.toDateTime().addSecs(60));
    ASSERT_GE(ran.size(), 4) << ran.join(u'\n').toStdString();
    EXPECT_EQ(ran[0], u"下次执行："_s);
    EXPECT_EQ(ran[1], u"  "_s + displayTime(next)) << ran.join(u'\n').toStdString();
    EXPECT_FALSE(ran.contains(u"  "_s + displayTime(minute))) << ran.join(u'\n').toStdString();
    ASSERT_GE(notRan.size(), 2) << notRan.join(u'\n').toStdString();
    EXPECT_EQ(notRan[1], u"  "_s + displayTime(minute)) << notRan.join(u'\n').toStdString();
}

} // namespace
