#include "engine/webhook_channel.h"

#include "support/scripted_http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

// What the channel said and reported, waited for from the test's thread.
class Reports {
public:
    WebhookChannel::Say say()
    {
        return [this](const QString &line) {
            const std::scoped_lock lock(m_mutex);
            m_said.append(line);
            m_changed.notify_all();
        };
    }
    WebhookChannel::Done done()
    {
        return [this](const QString &error) {
            const std::scoped_lock lock(m_mutex);
            m_outcomes.append(error);
            m_changed.notify_all();
        };
    }
    // The outcomes once count of them came (or what came within 10 s).
    QStringList outcomes(qsizetype count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_outcomes.size() >= count; });
        return m_outcomes;
    }
    QStringList said()
    {
        const std::scoped_lock lock(m_mutex);
        return m_said;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QStringList m_outcomes;
    QStringList m_said;
};

AlertMessage message(const QString &task)
{
    return AlertMessage {
        .events = {{.event = u"failure"_s,
            .taskName = task,
            .address = u"http://a/"_s,
            .message = u"任务“%1”执行失败。"_s.arg(task),
            .timeMs = 0}},
        .text = u"任务“%1”执行失败。"_s.arg(task),
        .timeMs = 0,
    };
}

// The head and body of each POST, as the peer read them.
struct Received {
    std::mutex mutex;
    QList<QByteArray> heads;
    QList<QByteArray> bodies;
};

ScriptedHttpServer::Script readThenAnswer(Received &received, QByteArray answer)
{
    return [&received, answer](ScriptedConnection &connection) {
        const QByteArray head = connection.readRequest();
        const QByteArray body = connection.readBodyOf(head);
        {
            const std::scoped_lock lock(received.mutex);
            received.heads.append(head);
            received.bodies.append(body);
        }
        connection.sendAndClose(answer);
    };
}

TEST(WebhookChannel, EachFormatPostsItsBodyAndHeaders)
{
    for (const WebhookFormat format : {WebhookFormat::Json, WebhookFormat::Ntfy, WebhookFormat::Slack}) {
        Received received;
        ScriptedHttpServer server(readThenAnswer(received, httpAnswer("HTTP/1.1 200 OK", {}, "ok")));
        Reports reports;
        {
            WebhookChannel channel({.url = server.url(u"/topic"), .format = format}, reports.say());
            channel.send(message(u"甲"_s), reports.done());
            EXPECT_EQ(reports.outcomes(1), QStringList {QString()});
        }
        const PostRequest expected = webhookRequest(message(u"甲"_s), format);
        const std::scoped_lock lock(received.mutex);
        ASSERT_EQ(received.heads.size(), 1);
        QByteArray head = "POST /topic HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port())
            + "\r\nUser-Agent: chengyu-tasks\r\nAccept: */*\r\nContent-Type: " + expected.contentType
            + "\r\nContent-Length: " + QByteArray::number(expected.body.size()) + "\r\n";
        for (const auto &[name, value] : expected.headers)
            head += name + ": " + value.toLatin1() + "\r\n";
        EXPECT_EQ(received.heads.front(), head + "Connection: close\r\n\r\n")
            << webhookFormatName(format).toStdString();
        EXPECT_EQ(received.bodies.front(), expected.body);
        EXPECT_TRUE(reports.said().isEmpty());
    }
}

// A hook that never answers: each POST ends at the limit, and the trouble is said once within
// the hour, with the count of alerts lost when it is said again.
TEST(WebhookChannel, LimitEndsAPostAndTroubleIsSaidOnceAnHour)
{
    ScriptedHttpServer server([](ScriptedConnection &connection) {
        connection.readRequest();
        connection.waitForPeerClose();
    });
    std::atomic<qint64> now {0};
    Reports reports;
    WebhookChannel channel(
        {.url = server.url(u"/hook"), .limitMs = 300, .nowMs = [&now] { return now.load(); }}, reports.say());
    const auto start = Clock::now();
    for (int i = 0; i < 3; ++i)
        channel.send(message(u"甲"_s), reports.done());
    const QStringList outcomes = reports.outcomes(3);
    ASSERT_EQ(outcomes.size(), 3);
    for (const QString &outcome : outcomes)
        EXPECT_FALSE(outcome.isEmpty());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)); // three limits of 300 ms, one after another
    EXPECT_EQ(reports.said().size(), 1);
    EXPECT_TRUE(reports.said().front().startsWith(u"告警网络钩子（http://127.0.0.1:"_s));

    now = ChannelTrouble::kIntervalMs;
    channel.send(message(u"甲"_s), reports.done());
    reports.outcomes(4);
    ASSERT_EQ(reports.said().size(), 2);
    EXPECT_TRUE(reports.said().back().contains(u"（上次提示以来共 3 条告警未送达）"_s))
        << reports.said().back().toStdString();
}

// While one POST hangs, the queue holds its limit and drops the rest at once: the sender never
// waits.
TEST(WebhookChannel, BoundedQueueDropsWhatDoesNotFit)
{
    std::mutex gate;
    gate.lock();
    Received received;
    ScriptedHttpServer server([&](ScriptedConnection &connection) {
        connection.readRequest();
        const std::scoped_lock held(gate); // the first POST waits here
        connection.sendAndClose(httpAnswer("HTTP/1.1 200 OK"));
    });
    Reports reports;
    WebhookChannel channel({.url = server.url(u"/hook"), .queueLimit = 2}, reports.say());
    const auto start = Clock::now();
    int queued = 0;
    for (int i = 0; i < 10; ++i)
        queued += channel.send(message(QString::number(i)), reports.done()) ? 1 : 0;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    // One in flight (or about to be) and two waiting; the others dropped.
    EXPECT_GE(queued, 2);
    EXPECT_LE(queued, 3);
    gate.unlock();
    const QStringList outcomes = reports.outcomes(10);
    EXPECT_EQ(outcomes.count(QString()), queued);
    EXPECT_EQ(reports.said().size(), 1); // the drops are trouble said once
    EXPECT_TRUE(reports.said().front().contains(u"待发送的告警已达 2 条"_s));
}

TEST(WebhookChannel, PasswordInTheHookIsMaskedInWhatItSays)
{
    Reports reports;
    WebhookChannel channel({.url = u"http://user:secret@127.0.0.1:1/hook"_s, .limitMs = 300}, reports.say());
    channel.send(message(u"甲"_s), reports.done());
    reports.outcomes(1);
    ASSERT_EQ(reports.said().size(), 1);
    EXPECT_FALSE(reports.said().front().contains(u"secret"_s));
    EXPECT_TRUE(reports.said().front().contains(u"http://user:***@127.0.0.1:1/hook"_s));
}

} // namespace
