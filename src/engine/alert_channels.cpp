#include "engine/alert_channels.h"

#include "settings/app_settings.h"
#include "settings/visit_settings.h"

#include <QDateTime>
#include <QStringList>

using namespace Qt::StringLiterals;

AlertChannels::AlertChannels(const AppSettings &values, Say say, QObject *parent)
    : AlertChannels(values, std::move(say), Limits {}, parent)
{
}

AlertChannels::AlertChannels(const AppSettings &values, Say say, const Limits &limits, QObject *parent)
    : QObject(parent), m_say(std::move(say))
{
    // The channels' lines may come from the web hook's thread: said on this one. The hook's
    // thread is joined before this object goes, and Qt drops what was posted to it then.
    const auto sayHere = [this](const QString &line) {
        QMetaObject::invokeMethod(
            this, [this, line] { sayLine(line); }, Qt::QueuedConnection);
    };
    if (!values.alertWebhookUrl.trimmed().isEmpty()) {
        m_webhook = std::make_unique<WebhookChannel>(
            WebhookChannel::Options {
                .url = values.alertWebhookUrl.trimmed(),
                .format = webhookFormatNamed(values.alertWebhookFormat).value_or(WebhookFormat::Json),
                .https = httpsOptionsOf(values),
                .limitMs = limits.limitMs,
                .queueLimit = limits.queueLimit,
                .troubleIntervalMs = limits.troubleIntervalMs,
                .nowMs = limits.nowMs,
            },
            sayHere);
    }
    if (!values.alertCommand.trimmed().isEmpty()) {
        m_command = std::make_unique<CommandChannel>(
            CommandChannel::Options {
                .command = values.alertCommand,
                .limitMs = limits.limitMs,
                .queueLimit = limits.queueLimit,
                .troubleIntervalMs = limits.troubleIntervalMs,
                .nowMs = limits.nowMs,
            },
            sayHere);
    }
}

// The web hook's thread is joined first: nothing it says arrives after this object.
AlertChannels::~AlertChannels() = default;

void AlertChannels::sayLine(const QString &line)
{
    if (m_say)
        m_say(line);
}

void AlertChannels::send(const AlertMessage &message)
{
    if (m_webhook)
        m_webhook->send(message);
    if (m_command)
        m_command->send(message);
}

void AlertChannels::sendTest(Tested tested)
{
    if (!configured()) {
        tested(u"未设置网络钩子或告警命令"_s);
        return;
    }
    // Each channel's line, in a fixed order, as its answer comes back to this thread.
    struct Outcome {
        QStringList lines {QString(), QString()};
        int waiting = 0;
        Tested tested;
    };
    const auto outcome = std::make_shared<Outcome>();
    outcome->tested = std::move(tested);
    outcome->waiting = (m_webhook ? 1 : 0) + (m_command ? 1 : 0);
    const auto answer = [this, outcome](int slot, const QString &channel, const QString &error) {
        QMetaObject::invokeMethod(
            this,
            [outcome, slot, channel, error] {
                outcome->lines[slot]
                    = error.isEmpty() ? u"%1：已发送"_s.arg(channel) : u"%1：发送失败：%2"_s.arg(channel, error);
                if (--outcome->waiting == 0) {
                    outcome->lines.removeAll(QString());
                    outcome->tested(outcome->lines.join(u'\n'));
                }
            },
            Qt::QueuedConnection);
    };
    const AlertMessage message = testAlertMessage(QDateTime::currentMSecsSinceEpoch());
    if (m_webhook) {
        const QString name = m_webhook->channelName();
        m_webhook->send(message, [answer, name](const QString &error) { answer(0, name, error); });
    }
    if (m_command) {
        const QString name = m_command->channelName();
        m_command->send(message, [answer, name](const QString &error) { answer(1, name, error); });
    }
}
