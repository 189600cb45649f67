// The window's alerts: one notification per polling cycle, with 50 tasks failing, coming back
// and missed, through the recorder the workers write to and through the real scheduler.
#include "core/ui_handover.h"
#include "gui/process_values.h"
#include "gui/tform3.h"
#include "gui/window_records.h"
#include "records/run_store.h"
#include "settings/app_settings.h"
#include "support/qstring_printer.h"
#include "support/scripted_http_server.h"
#include "support/task_file_bytes.h"
#include "support/temp_work_dir.h"
#include "ui/desktop_alert.h"
#include "ui/message_boxes.h"
#include "ui/system_tray.h"

#include <QDateTime>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTest>
#include <QTime>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct ShownAlert {
    AlertIcon icon;
    QString text;
};

QString taskName(int n)
{
    return u"任务%1"_s.arg(n, 2, 10, QChar(u'0'));
}

class WindowAlertsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setSystemTrayAvailableForTesting(true);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        setDesktopAlertHook([this](AlertChannel, AlertIcon icon, const QString &, const QString &text) {
            alerts.push_back({icon, text});
        });
    }
    void TearDown() override
    {
        form.reset();
        reopenUiHandover();
        setDesktopAlertHook({});
        setSystemTrayAvailableForTesting(std::nullopt);
    }

    TForm3 &open(int tasks)
    {
        QStringList lines;
        for (int n = 1; n <= tasks; ++n)
            lines << taskName(n) + u"|||||||http://127.0.0.1:9/"_s;
        dir.writeFile(u"task.txt"_s, taskFileBytes(lines));
        form = std::make_unique<TForm3>();
        return *form;
    }

    // One polling cycle as a worker records it, from a thread of its own: a run (or missed
    // minute) of each of the 50 tasks, then the cycle's end.
    void workerCycle(RunRecord::Outcome outcome, qint64 minute)
    {
        WindowRecords &records = form->records();
        std::thread worker([&] {
            for (int n = 1; n <= 50; ++n) {
                RunRecord run;
                run.taskName = taskName(n);
                run.outcome = outcome;
                run.startedUtcMs = QDateTime::currentMSecsSinceEpoch() + minute * 60'000;
                run.plannedMinute = u"2027-01-15-08-30"_s;
                run.message = outcome == RunRecord::Outcome::Missed ? u"电脑休眠或程序停顿"_s
                                                                    : u"网页访问错误：http://127.0.0.1:9/;x"_s;
                records.recorder()->record(run);
            }
            records.noteCycleEnded();
        });
        worker.join();
    }

    TempWorkDir dir;
    MessageBoxRecorder boxes;
    std::vector<ShownAlert> alerts;
    std::unique_ptr<TForm3> form;
};

// The storms of the report: 50 failures, their 50 recoveries, then 50 missed runs after a stall,
// each a single notification, in the place of the one before.
TEST_F(WindowAlertsTest, FiftyTasksGiveOneNotificationPerCycle)
{
    open(0);
    const QString names = u"任务01、任务02、任务03、任务04、任务05、任务06、任务07、任务08…"_s;
    const struct {
        const char *what;
        RunRecord::Outcome outcome;
        qint64 minute;
        AlertIcon icon;
        QString text;
    } cycles[] = {
        {"they fail", RunRecord::Outcome::NetworkFailure, 0, AlertIcon::Warning, u"50 个任务失败："_s + names},
        {"they come back", RunRecord::Outcome::Success, 1, AlertIcon::Information, u"50 个任务已恢复："_s + names},
        {"they fail again at once: said, after the recovery", RunRecord::Outcome::NetworkFailure, 2, AlertIcon::Warning,
            u"50 个任务失败："_s + names},
        {"a stall", RunRecord::Outcome::Missed, 90, AlertIcon::Warning, u"50 个任务错过了执行："_s + names},
        {"still failing within the hour: nothing", RunRecord::Outcome::NetworkFailure, 91, AlertIcon::Warning, {}},
    };
    for (const auto &cycle : cycles) {
        SCOPED_TRACE(cycle.what);
        alerts.clear();
        workerCycle(cycle.outcome, cycle.minute);
        // Every run and the cycle's end are queued to this thread, in that order.
        QTest::qWait(100);
        if (cycle.text.isEmpty()) {
            EXPECT_TRUE(alerts.empty());
            continue;
        }
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].text, cycle.text);
        EXPECT_EQ(alerts[0].icon, cycle.icon);
    }
}

// A long cycle (visits that time out one after another) shows what it has after the hold, and
// the whole cycle again at its end.
TEST_F(WindowAlertsTest, ALongCycleShowsItsAlertsAfterTheHoldAndSumsUpAtItsEnd)
{
    open(0);
    WindowRecords &records = form->records();
    records.setCycleAlertHoldMs(200);
    RunRecord run;
    run.outcome = RunRecord::Outcome::NetworkFailure;
    run.startedUtcMs = QDateTime::currentMSecsSinceEpoch();
    run.message = u"网页访问错误：http://127.0.0.1:9/;x"_s;
    run.taskName = u"甲"_s;
    records.runRecorded(run);
    EXPECT_TRUE(alerts.empty()) << "held for the cycle's end";
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() == 1; }, 5000));
    EXPECT_EQ(alerts[0].text, u"任务“甲”执行失败。\n网页访问错误：http://127.0.0.1:9/;x"_s);
    run.taskName = u"乙"_s;
    records.runRecorded(run);
    records.cycleEnded();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1].text, u"2 个任务失败：甲、乙"_s);
    QTest::qWait(400);
    EXPECT_EQ(alerts.size(), 2u) << "the hold ended with the cycle";

    // A run now is not part of a cycle: said at once.
    run.taskName = u"丙"_s;
    run.trigger = RunRecord::Trigger::Manual;
    records.runRecorded(run);
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_TRUE(alerts[2].text.startsWith(u"任务“丙”执行失败。"_s));
}

// The window sends its alerts through the settings' web hook too, also with the desktop's switch
// off; a hook that keeps failing is one line in the log view, not one per alert.
TEST_F(WindowAlertsTest, ChannelsOfTheSettingsGetTheAlertsAndTheirTroubleIsOneLogLine)
{
    std::mutex mutex;
    QList<QByteArray> bodies;
    ScriptedHttpServer hook([&](ScriptedConnection &connection) {
        const QByteArray head = connection.readRequest();
        const QByteArray body = connection.readBodyOf(head);
        {
            const std::scoped_lock lock(mutex);
            bodies.append(body);
        }
        connection.sendAndClose(httpAnswer("HTTP/1.1 503 Service Unavailable"));
    });
    const auto posted = [&] {
        const std::scoped_lock lock(mutex);
        return bodies;
    };
    AppSettings values;
    values.alertsEnabled = false;
    values.alertWebhookUrl = hook.url(u"/hook");
    values.alertWebhookFormat = u"slack"_s;
    ASSERT_TRUE(saveAppSettings(values));
    TForm3 &window = open(0);
    RunRecord run;
    run.outcome = RunRecord::Outcome::NetworkFailure;
    run.trigger = RunRecord::Trigger::Manual;
    run.startedUtcMs = QDateTime::currentMSecsSinceEpoch();
    run.message = u"网页访问错误：http://127.0.0.1:9/;x"_s;
    for (const QString &name : {u"甲"_s, u"乙"_s}) {
        run.taskName = name;
        window.records().runRecorded(run);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted().size() == 2; }, 10000));
    EXPECT_TRUE(posted().at(0).contains("任务“甲”执行失败。")) << posted().at(0).constData();
    EXPECT_TRUE(posted().at(1).contains("任务“乙”执行失败。")) << posted().at(1).constData();
    const QString trouble = u"告警网络钩子（%1）发送失败：HTTP/1.1 503 Service Unavailable；一小时内不再重复提示"_s.arg(
        hook.url(u"/hook"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.RichEdit1->toPlainText().contains(trouble); }, 5000))
        << window.RichEdit1->toPlainText().toStdString();
    QTest::qWait(200);
    EXPECT_EQ(window.RichEdit1->toPlainText().count(trouble), 1);
    EXPECT_TRUE(alerts.empty()) << "the desktop's switch is off";
}

// The real scheduler: 50 tasks whose address refuses the connection, due every minute. The first
// cycle's 50 failures are one notification, given when the cycle ends.
TEST_F(WindowAlertsTest, TheRealSchedulersFirstCycleOfFiftyFailuresIsOneNotification)
{
    TForm3 &window = open(50);
    // A first cycle that crosses into the next minute reaches its later tasks after their Start
    // minute (missed, rightly); started well inside a minute, the cycle stays in it.
    const QTime now = QTime::currentTime();
    if (now.second() >= 45)
        QTest::qWait((60 - now.second()) * 1000 - now.msec() + 100);
    window.Button4Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.empty(); }, 60000)) << "no alert";
    // Until the next cycle, 20 s on, nothing else; and that one finds every task run in its minute
    // or, in a new minute, failing again within the hour.
    QTest::qWait(1000);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(alerts[0].text.startsWith(u"50 个任务失败：任务01、任务02、"_s)) << alerts[0].text.toStdString();
    EXPECT_EQ(alerts[0].icon, AlertIcon::Warning);
    window.Button5Click();
}

} // namespace
