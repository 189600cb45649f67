#pragma once

#include "engine/alert_message.h"
#include "engine/channel_trouble.h"
#include "engine/webhook_format.h"
#include "net/https_options.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class CancelSignal;

// Sends alerts to a web hook with our HTTP client, one POST at a time, on a thread of its own
// behind a bounded queue: a send never waits for the network, so no visit and no handler is held
// up by a slow or dead hook. Each POST has a whole limit (10 s); a hook that keeps failing is
// said through `say` once an hour (ChannelTrouble), never once per alert.
class WebhookChannel {
public:
    static constexpr int kLimitMs = 10 * 1000;
    static constexpr qsizetype kQueueLimit = 64;

    struct Options {
        QString url;
        WebhookFormat format = WebhookFormat::Json;
        HttpsOptions https = {};
        int limitMs = kLimitMs;
        qsizetype queueLimit = kQueueLimit;
        qint64 troubleIntervalMs = ChannelTrouble::kIntervalMs;
        std::function<qint64()> nowMs {}; // empty: the monotonic clock
    };
    // Both called on the channel's thread (or the sender's, for a message the full queue drops):
    // `say` with the line about a failing hook, `done`
    // with "" when the message was sent, the reason otherwise.
    using Say = std::function<void(const QString &line)>;
    using Done = std::function<void(const QString &error)>;

    WebhookChannel(Options options, Say say);
    // Cancels the POST in flight and drops the queue (the program exits).
    ~WebhookChannel();
    WebhookChannel(const WebhookChannel &) = delete;
    WebhookChannel &operator=(const WebhookChannel &) = delete;

    // Queues the message; false when the queue is full (it is dropped, counted as lost, and
    // said with the hook's trouble; `done` is told at once).
    bool send(const AlertMessage &message, Done done = {});

    // "告警网络钩子（地址）", the password masked.
    QString channelName() const;

private:
    struct Job {
        PostRequest request;
        Done done;
    };
    void run();
    QString post(const PostRequest &request);
    qint64 nowMs() const;
    void fail(const QString &reason);

    Options m_options;
    Say m_say;
    ChannelTrouble m_trouble; // under m_mutex
    std::unique_ptr<CancelSignal> m_cancel;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};
