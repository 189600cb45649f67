#include "engine/webhook_channel.h"

#include "net/cancel_signal.h"
#include "net/http_address.h"
#include "net/http_client.h"
#include "net/visit_time_limit.h"

#include <QElapsedTimer>

#include <chrono>

using namespace Qt::StringLiterals;

WebhookChannel::WebhookChannel(Options options, Say say)
    : m_options(std::move(options)),
      m_say(std::move(say)),
      m_trouble(channelName(), m_options.troubleIntervalMs),
      m_cancel(std::make_unique<CancelSignal>())
{
    m_thread = std::thread([this] { run(); });
}

WebhookChannel::~WebhookChannel()
{
    {
        const std::scoped_lock lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_cancel->cancel();
    m_wake.notify_all();
    m_thread.join();
}

QString WebhookChannel::channelName() const
{
    return u"告警网络钩子（%1）"_s.arg(maskedAddress(m_options.url));
}

qint64 WebhookChannel::nowMs() const
{
    if (m_options.nowMs)
        return m_options.nowMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool WebhookChannel::send(const AlertMessage &message, Done done)
{
    // Here, not on the channel's thread: the time texts read the local zone, which the sender's
    // thread reads anyway.
    PostRequest request = webhookRequest(message, m_options.format);
    {
        const std::scoped_lock lock(m_mutex);
        if (!m_stopping && m_queue.size() < static_cast<size_t>(m_options.queueLimit)) {
            m_queue.push_back(Job {std::move(request), std::move(done)});
            m_wake.notify_one();
            return true;
        }
    }
    const QString reason = u"待发送的告警已达 %1 条，此条被丢弃"_s.arg(m_options.queueLimit);
    fail(reason);
    if (done)
        done(reason);
    return false;
}

void WebhookChannel::fail(const QString &reason)
{
    std::optional<QString> line;
    {
        const std::scoped_lock lock(m_mutex);
        line = m_trouble.failed(reason, nowMs());
    }
    if (line && m_say)
        m_say(*line);
}

void WebhookChannel::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        const QString error = post(job.request);
        if (m_cancel->isCancelled())
            return;
        if (error.isEmpty()) {
            const std::scoped_lock lock(m_mutex);
            m_trouble.succeeded();
        } else {
            fail(error);
        }
        if (job.done)
            job.done(error);
    }
}

QString WebhookChannel::post(const PostRequest &request)
{
    HttpClientSettings settings;
    settings.connectTimeoutMs = m_options.limitMs;
    settings.readTimeoutMs = m_options.limitMs;
    settings.cancel = m_cancel.get();
    settings.https = m_options.https;
    // The whole POST, the name lookup included, within the limit.
    const VisitTimeLimit limit {std::chrono::milliseconds(m_options.limitMs)};
    HttpClient client(settings);
    const FetchResult result = client.post(m_options.url, request);
    switch (result.outcome) {
    case FetchResult::Outcome::Success:
        return {};
    case FetchResult::Outcome::Cancelled:
        return u"已取消"_s;
    case FetchResult::Outcome::Failure:
        break;
    }
    return result.message;
}
