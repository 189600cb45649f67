#include "engine/webhook_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace Qt::StringLiterals;

namespace {

// 2026-12-18 10:30:00 at +08:00.
constexpr qint64 kTime = 1797561000000;

class WebhookFormatTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A fixed zone, eight hours ahead of UTC, without the zone files.
        setenv("TZ", "CST-8", 1);
        tzset();
    }
};

AlertEvent event(const QString &kind, const QString &task, const QString &address, const QString &message)
{
    return {.event = kind, .taskName = task, .address = address, .message = message, .timeMs = kTime};
}

AlertMessage single()
{
    return AlertMessage {
        .events = {event(u"failure"_s, u"备份 \"甲\""_s, u"http://admin:***@host/job"_s,
            u"任务“备份 \"甲\"”执行失败。\n网页访问错误：http://admin:***@host/job;HTTP/1.1 500"_s)},
        .text = u"任务“备份 \"甲\"”执行失败。\n网页访问错误：http://admin:***@host/job;HTTP/1.1 500"_s,
        .timeMs = kTime,
    };
}

AlertMessage summedUp()
{
    return AlertMessage {
        .events = {event(u"recovered"_s, u"乙"_s, u"http://b/"_s, u"任务“乙”已恢复，执行成功。"_s),
            event(u"failure"_s, u"甲"_s, u"http://a/"_s, u"任务“甲”执行失败。"_s)},
        .text = u"1 个任务失败：甲\n1 个任务已恢复：乙"_s,
        .timeMs = kTime,
    };
}

TEST_F(WebhookFormatTest, TimeIsLocalWithItsOffset)
{
    EXPECT_EQ(alertTimeText(kTime), u"2026-12-18T10:30:00+08:00"_s);
}

TEST_F(WebhookFormatTest, JsonOfOneAlert)
{
    const PostRequest request = webhookRequest(single(), WebhookFormat::Json);
    EXPECT_EQ(request.contentType, "application/json");
    EXPECT_TRUE(request.headers.isEmpty());
    const QByteArray item
        = R"("address":"http://admin:***@host/job",)"
          R"("event":"failure",)"
          R"("message":"任务“备份 \"甲\"”执行失败。\n网页访问错误：http://admin:***@host/job;HTTP/1.1 500",)"
          R"("task":"备份 \"甲\"",)"
          R"("time":"2026-12-18T10:30:00+08:00")";
    EXPECT_EQ(request.body,
        R"({"address":"http://admin:***@host/job","alerts":[{)" + item
            + R"(}],"count":1,)"
              R"("event":"failure",)"
              R"("message":"任务“备份 \"甲\"”执行失败。\n网页访问错误：http://admin:***@host/job;HTTP/1.1 500",)"
              R"("task":"备份 \"甲\"","time":"2026-12-18T10:30:00+08:00"})");
}

TEST_F(WebhookFormatTest, JsonOfSeveralTasksListsThem)
{
    const PostRequest request = webhookRequest(summedUp(), WebhookFormat::Json);
    EXPECT_EQ(request.body,
        R"({"address":"http://b/\nhttp://a/","alerts":[)"
        R"({"address":"http://b/","event":"recovered","message":"任务“乙”已恢复，执行成功。","task":"乙","time":"2026-12-18T10:30:00+08:00"},)"
        R"({"address":"http://a/","event":"failure","message":"任务“甲”执行失败。","task":"甲","time":"2026-12-18T10:30:00+08:00"}],)"
        R"("count":2,"event":"failure","message":"1 个任务失败：甲\n1 个任务已恢复：乙","task":"乙\n甲",)"
        R"("time":"2026-12-18T10:30:00+08:00"})");
}

TEST_F(WebhookFormatTest, NtfyTextWithTitlePriorityAndTags)
{
    const PostRequest one = webhookRequest(single(), WebhookFormat::Ntfy);
    EXPECT_EQ(one.contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(one.body, single().text.toUtf8());
    using Headers = QList<std::pair<QByteArray, QString>>;
    // "澄屿计划任务：任务失败" as one RFC 2047 word.
    EXPECT_EQ(one.headers,
        (Headers {
            {"Title", u"=?UTF-8?B?"_s + QString::fromLatin1(u"澄屿计划任务：任务失败"_s.toUtf8().toBase64()) + u"?="_s},
            {"Priority", u"high"_s}, {"Tags", u"warning"_s}}));

    const PostRequest several = webhookRequest(summedUp(), WebhookFormat::Ntfy);
    EXPECT_EQ(several.headers.at(1), (std::pair<QByteArray, QString> {"Priority", u"high"_s}));
    EXPECT_EQ(several.headers.at(2), (std::pair<QByteArray, QString> {"Tags", u"white_check_mark,warning"_s}));

    AlertMessage recovered = summedUp();
    recovered.events.removeLast();
    EXPECT_EQ(webhookRequest(recovered, WebhookFormat::Ntfy).headers.at(1),
        (std::pair<QByteArray, QString> {"Priority", u"default"_s}));
}

TEST_F(WebhookFormatTest, SlackTextIsTheTitleThenTheNotice)
{
    const PostRequest request = webhookRequest(summedUp(), WebhookFormat::Slack);
    EXPECT_EQ(request.contentType, "application/json");
    EXPECT_EQ(request.body, R"({"text":"澄屿计划任务：任务失败\n1 个任务失败：甲\n1 个任务已恢复：乙"})");
}

TEST_F(WebhookFormatTest, FormatNames)
{
    EXPECT_EQ(webhookFormatNamed(u" NTFY "_s), WebhookFormat::Ntfy);
    EXPECT_EQ(webhookFormatNamed(u"slack"_s), WebhookFormat::Slack);
    EXPECT_EQ(webhookFormatNamed(u"json"_s), WebhookFormat::Json);
    EXPECT_EQ(webhookFormatNamed(u"xml"_s), std::nullopt);
    EXPECT_EQ(webhookFormatName(WebhookFormat::Ntfy), u"ntfy"_s);
}

TEST_F(WebhookFormatTest, TestMessageSaysItIsOne)
{
    const AlertMessage test = testAlertMessage(kTime);
    EXPECT_EQ(test.event(), u"test"_s);
    EXPECT_TRUE(webhookRequest(test, WebhookFormat::Json).body.contains(R"(,"test":true,)"));
    EXPECT_EQ(alertTitle(test), u"澄屿计划任务：测试通知"_s);
}

} // namespace
