#include "engine/webhook_format.h"

#include "settings/program_names.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {

QJsonObject eventObject(const AlertEvent &event)
{
    return QJsonObject {
        {u"event"_s, event.event},
        {u"task"_s, event.taskName},
        {u"address"_s, event.address},
        {u"message"_s, event.message},
        {u"time"_s, alertTimeText(event.timeMs)},
    };
}

QByteArray jsonBody(const AlertMessage &message)
{
    QJsonObject object {
        {u"event"_s, message.event()},
        {u"task"_s, message.taskNames()},
        {u"address"_s, message.addresses()},
        {u"message"_s, message.text},
        {u"time"_s, alertTimeText(message.timeMs)},
        {u"count"_s, message.events.size()},
    };
    QJsonArray alerts;
    for (const AlertEvent &event : message.events)
        alerts.append(eventObject(event));
    object.insert(u"alerts"_s, alerts);
    if (message.test)
        object.insert(u"test"_s, true);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// ntfy's priorities and its emoji tags.
QString ntfyPriority(const QString &event)
{
    return event == u"failure" || event == u"reminder" || event == u"missed" ? u"high"_s : u"default"_s;
}

QString ntfyTags(const AlertMessage &message)
{
    QStringList tags;
    for (const AlertEvent &event : message.events) {
        const QString tag = event.event == u"recovered" ? u"white_check_mark"_s
            : event.event == u"missed"                  ? u"hourglass"_s
            : event.event == u"test"                    ? u"bell"_s
                                                        : u"warning"_s;
        if (!tags.contains(tag))
            tags.append(tag);
    }
    return tags.join(u',');
}

// A header value outside 7-bit ASCII as one RFC 2047 encoded word, which ntfy reads.
QString encodedWord(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80 || c.unicode() < 0x20)
            return u"=?UTF-8?B?"_s + QString::fromLatin1(text.toUtf8().toBase64()) + u"?="_s;
    }
    return text;
}

} // namespace

std::optional<WebhookFormat> webhookFormatNamed(const QString &name)
{
    const QString plain = name.trimmed().toLower();
    if (plain == u"json")
        return WebhookFormat::Json;
    if (plain == u"ntfy")
        return WebhookFormat::Ntfy;
    if (plain == u"slack")
        return WebhookFormat::Slack;
    return std::nullopt;
}

QString webhookFormatName(WebhookFormat format)
{
    switch (format) {
    case WebhookFormat::Ntfy:
        return u"ntfy"_s;
    case WebhookFormat::Slack:
        return u"slack"_s;
    case WebhookFormat::Json:
        break;
    }
    return u"json"_s;
}

QString alertTitle(const AlertMessage &message)
{
    const QString event = message.event();
    const QString what = event == u"test" ? u"测试通知"_s
        : event == u"recovered"           ? u"任务已恢复"_s
        : event == u"missed"              ? u"任务错过了执行"_s
        : event == u"reminder"            ? u"任务仍在失败"_s
                                          : u"任务失败"_s;
    return kApplicationTitle + u"："_s + what;
}

PostRequest webhookRequest(const AlertMessage &message, WebhookFormat format)
{
    PostRequest request;
    switch (format) {
    case WebhookFormat::Json:
        request.contentType = "application/json";
        request.body = jsonBody(message);
        break;
    case WebhookFormat::Ntfy:
        request.contentType = "text/plain; charset=utf-8";
        request.headers = {
            {"Title", encodedWord(alertTitle(message))},
            {"Priority", ntfyPriority(message.event())},
            {"Tags", ntfyTags(message)},
        };
        request.body = message.text.toUtf8();
        break;
    case WebhookFormat::Slack:
        request.contentType = "application/json";
        request.body = QJsonDocument(QJsonObject {{u"text"_s, alertTitle(message) + u'\n' + message.text}})
                           .toJson(QJsonDocument::Compact);
        break;
    }
    return request;
}
