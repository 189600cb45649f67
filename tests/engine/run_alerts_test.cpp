#include "engine/run_alerts.h"

#include "support/event_pump.h"
#include "support/scripted_http_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <mutex>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kStart = 1797561000000;

RunRecord failed(const QString &task, RunRecord::Trigger trigger = RunRecord::Trigger::Schedule)
{
    RunRecord run;
    run.taskName = task;
    run.trigger = trigger;
    run.plannedMinute = u"2026-12-18-10-30"_s;
    run.startedUtcMs = kStart;
    run.durationMs = 10;
    run.outcome = RunRecord::Outcome::HttpFailure;
    run.finalAddress = u"http://admin:***@host/%1"_s.arg(task);
    run.message = u"网页访问错误：http://admin:***@host/%1;HTTP/1.1 500 Internal Server Error"_s.arg(task);
    return run;
}

// A web hook that takes every POST and keeps its JSON body.
class Hook {
public:
    Hook()
        : m_server([this](ScriptedConnection &connection) {
              const QByteArray head = connection.readRequest();
              const QByteArray body = connection.readBodyOf(head);
              {
                  const std::scoped_lock lock(m_mutex);
                  m_bodies.append(QJsonDocument::fromJson(body).object());
              }
              connection.sendAndClose(httpAnswer("HTTP/1.1 200 OK"));
          })
    {
    }
    QString url() const { return m_server.url(u"/hook"); }
    QList<QJsonObject> bodies() const
    {
        const std::scoped_lock lock(m_mutex);
        return m_bodies;
    }
    bool waitFor(qsizetype count) const
    {
        return pumpUntil([&] { return bodies().size() >= count; }, 10000);
    }

private:
    mutable std::mutex m_mutex;
    QList<QJsonObject> m_bodies;
    ScriptedHttpServer m_server;
};

QStringList tasksOf(const QJsonObject &body)
{
    QStringList tasks;
    for (const QJsonValue &alert : body.value(u"alerts"_s).toArray())
        tasks.append(alert.toObject().value(u"task"_s).toString());
    return tasks;
}

AppSettings withHook(const Hook &hook, bool desktop)
{
    AppSettings values;
    values.alertsEnabled = desktop;
    values.alertWebhookUrl = hook.url();
    return values;
}

TEST(RunAlerts, OneCycleIsOneMessageThroughTheChannels)
{
    const Hook hook;
    QList<AlertNotice> shown;
    RunAlerts alerts(withHook(hook, true), [&](const AlertNotice &notice) { shown.append(notice); }, {});
    for (const QString &task : {u"甲"_s, u"乙"_s, u"丙"_s})
        alerts.runRecorded(failed(task));
    alerts.cycleEnded();
    ASSERT_TRUE(hook.waitFor(1));
    pumpEventsFor(200);
    ASSERT_EQ(hook.bodies().size(), 1);
    const QJsonObject body = hook.bodies().front();
    EXPECT_EQ(body.value(u"event"_s).toString(), u"failure"_s);
    EXPECT_EQ(body.value(u"count"_s).toInt(), 3);
    EXPECT_EQ(tasksOf(body), (QStringList {u"甲"_s, u"乙"_s, u"丙"_s}));
    EXPECT_EQ(body.value(u"message"_s).toString(), u"3 个任务失败：甲、乙、丙"_s);
    EXPECT_EQ(body.value(u"alerts"_s).toArray().at(0).toObject().value(u"address"_s).toString(),
        u"http://admin:***@host/甲"_s);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.front().text, u"3 个任务失败：甲、乙、丙"_s);

    // Within the hour the same failures say nothing more, on any channel.
    for (const QString &task : {u"甲"_s, u"乙"_s, u"丙"_s})
        alerts.runRecorded(failed(task));
    alerts.cycleEnded();
    pumpEventsFor(300);
    EXPECT_EQ(hook.bodies().size(), 1);
    EXPECT_EQ(shown.size(), 1);
}

// A long cycle: what the hold gave is not sent again at the cycle's end (the desktop's notice
// is shown again whole, replacing its own).
TEST(RunAlerts, ChannelsGetEachAlertOnceAcrossTheHold)
{
    const Hook hook;
    QList<AlertNotice> shown;
    RunAlerts alerts(withHook(hook, true), [&](const AlertNotice &notice) { shown.append(notice); }, {});
    alerts.setCycleAlertHoldMs(100);
    alerts.runRecorded(failed(u"甲"_s));
    ASSERT_TRUE(hook.waitFor(1));
    alerts.runRecorded(failed(u"乙"_s));
    alerts.cycleEnded();
    ASSERT_TRUE(hook.waitFor(2));
    EXPECT_EQ(tasksOf(hook.bodies().at(0)), QStringList {u"甲"_s});
    EXPECT_EQ(tasksOf(hook.bodies().at(1)), QStringList {u"乙"_s});
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.back().text, u"2 个任务失败：甲、乙"_s);
}

TEST(RunAlerts, RunNowIsSentAtOnceAndTheDesktopSwitchLeavesChannelsOn)
{
    const Hook hook;
    QList<AlertNotice> shown;
    RunAlerts alerts(withHook(hook, false), [&](const AlertNotice &notice) { shown.append(notice); }, {});
    EXPECT_TRUE(alerts.enabled());
    alerts.runRecorded(failed(u"甲"_s, RunRecord::Trigger::Manual));
    ASSERT_TRUE(hook.waitFor(1));
    const QJsonObject body = hook.bodies().front();
    EXPECT_EQ(body.value(u"task"_s).toString(), u"甲"_s);
    EXPECT_EQ(body.value(u"message"_s).toString(),
        u"任务“甲”执行失败。\n网页访问错误：http://admin:***@host/甲;HTTP/1.1 500 Internal Server Error"_s);
    EXPECT_TRUE(shown.isEmpty());
}

// The service has no desktop: without a channel nothing is followed as said.
TEST(RunAlerts, NothingSetIsOff)
{
    RunAlerts service(AppSettings {}, {}, {});
    EXPECT_FALSE(service.enabled());
    AppSettings desktopOff;
    desktopOff.alertsEnabled = false;
    QList<AlertNotice> shown;
    RunAlerts window(desktopOff, [&](const AlertNotice &notice) { shown.append(notice); }, {});
    EXPECT_FALSE(window.enabled());
    window.runRecorded(failed(u"甲"_s, RunRecord::Trigger::Manual));
    EXPECT_TRUE(shown.isEmpty());
}

} // namespace
