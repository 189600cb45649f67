#pragma once

#include "engine/alert_message.h"
#include "engine/command_channel.h"
#include "engine/webhook_channel.h"

#include <QObject>

#include <functional>
#include <memory>

struct AppSettings;

// The channels the settings file names beyond the desktop ([alerts] webhookUrl with
// webhookFormat, [alerts] command): each message goes to every one that is set. Lives on a
// thread with an event loop; what the channels say and report comes back to that thread.
class AlertChannels : public QObject {
public:
    // The limits of both channels; tests shorten them.
    struct Limits {
        int limitMs = WebhookChannel::kLimitMs;
        qsizetype queueLimit = WebhookChannel::kQueueLimit;
        qint64 troubleIntervalMs = ChannelTrouble::kIntervalMs;
        std::function<qint64()> nowMs {};
    };
    // A channel's trouble, once an hour (a line for the log view or standard error).
    using Say = std::function<void(const QString &line)>;
    // The outcome of a test, one line per channel, in Chinese.
    using Tested = std::function<void(const QString &outcome)>;

    AlertChannels(const AppSettings &values, Say say, QObject *parent = nullptr);
    AlertChannels(const AppSettings &values, Say say, const Limits &limits, QObject *parent = nullptr);
    ~AlertChannels() override;

    // Whether any channel is set.
    bool configured() const { return m_webhook || m_command; }
    void send(const AlertMessage &message);
    // 发送测试通知: a test message through every channel set; `tested` is told once all have
    // answered (or at once when none is set).
    void sendTest(Tested tested);

private:
    void sayLine(const QString &line);

    Say m_say;
    std::unique_ptr<WebhookChannel> m_webhook;
    std::unique_ptr<CommandChannel> m_command;
};
