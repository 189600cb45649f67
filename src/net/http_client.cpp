#include "net/http_client.h"

#include "core/app_error.h"
#include "core/peer_text.h"
#include "net/answer_parser.h"
#include "net/cancel_signal.h"
#include "net/host_lookup.h"
#include "net/http_address.h"
#include "net/http_connection.h"
#include "net/http_request.h"
#include "net/tls_connection.h"
#include "net/tls_errors.h"
#include "net/visit_cookie_jar.h"
#include "net/visit_time_limit.h"

#include <chrono>
#include <cstring>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Room for the longest head line with its line end, and large enough that bodies stream
// through in few reads.
constexpr qsizetype kBufferSize = 64 * 1024;
static_assert(kBufferSize > HttpLimits::kMaxLineLength + 2);

bool asksToClose(const AnswerHead &head)
{
    for (const QByteArray &value : head.values("Connection")) {
        if (value.compare("close", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

HttpClient::HttpClient(HttpClientSettings settings) : m_settings(settings) { }

HttpClient::~HttpClient() = default;

template<typename Step> FetchResult HttpClient::perform(const QString &address, Step step)
{
    FetchResult result;
    result.finalAddress = address;
    m_bodyBytes = 0;
    try {
        if (m_settings.cancel != nullptr && m_settings.cancel->isCancelled())
            throw FetchCancelled();
        step(result);
    } catch (const AppError &error) {
        result.outcome = FetchResult::Outcome::Failure;
        result.message = error.message();
    } catch (const FetchCancelled &) {
        result.outcome = FetchResult::Outcome::Cancelled;
    }
    result.bodyBytes = m_bodyBytes;
    disconnect();
    return result;
}

FetchResult HttpClient::get(const QString &address)
{
    return perform(address, [&](FetchResult &result) { fetch(address, result); });
}

FetchResult HttpClient::post(const QString &address, const PostRequest &request)
{
    return perform(address, [&](FetchResult &result) {
        const HttpAddress target = HttpAddress::parse(address, m_settings.https.enabled);
        AnswerParser parser;
        connectTo(target);
        sendAndReadHead(buildPostRequest(target, request), parser);
        const AnswerHead &head = parser.head();
        result.statusCode = head.status;
        result.statusLine = shownPeerText(head.statusLine);
        readAnswer(parser, false);
        if (head.status < 200 || head.status > 299) {
            result.failedOnStatus = true;
            throw AppError(result.statusLine);
        }
    });
}

void HttpClient::fetch(const QString &address, FetchResult &result)
{
    QString current = address;
    int redirects = 0;
    for (;;) {
        result.finalAddress = current;
        result.redirects = redirects;
        const HttpAddress target = HttpAddress::parse(current, m_settings.https.enabled);
        const bool redirected = redirects > 0;
        std::optional<QString> next;
        try {
            next = requestAndAnswer(target, redirects, result);
        } catch (const TlsError &error) {
            // The log line shows the visit's address: after a redirect, the message names the
            // server that failed.
            if (!redirected)
                throw;
            throw AppError(error.messageAt(shownPeerText(target.host) + u':' + QString::number(target.port)));
        }
        if (!next)
            return;
        current = *next;
    }
}

std::optional<QString> HttpClient::requestAndAnswer(const HttpAddress &target, int &redirects, FetchResult &result)
{
    // The first request of a fetch never carries cookies.
    const QByteArray cookie = redirects > 0 && m_cookies ? m_cookies->cookieHeaderFor(target) : QByteArray();
    const QByteArray request = buildGetRequest(target, cookie);
    AnswerParser parser;
    connectTo(target);
    sendAndReadHead(request, parser);
    const AnswerHead &head = parser.head();
    storeCookies(head, target);
    const int status = head.status;
    result.statusCode = status;
    // The status line is the peer's text: every output shows it cleaned.
    result.statusLine = shownPeerText(head.statusLine);
    if (status >= 200 && status <= 299) {
        readAnswer(parser, false);
        return std::nullopt;
    }
    const QByteArray location = head.value("Location");
    if (status >= 300 && status <= 399 && status != 304 && !location.isEmpty()) {
        // The answer that brings the count to the maximum ends the fetch as it stands.
        if (++redirects >= HttpLimits::kRedirectMaximum)
            return std::nullopt;
        readAnswer(parser, false);
        if (parser.bodyEndedByClose() || asksToClose(head))
            m_reusable = false;
        return target.resolveLocation(QString::fromUtf8(location));
    }
    readAnswer(parser, false);
    result.failedOnStatus = true;
    throw AppError(result.statusLine);
}

void HttpClient::connectTo(const HttpAddress &address)
{
    // A request is never sent twice: the server may have read and acted on one that went out on
    // a connection it then closed without an answer (RFC 9112, section 9.3.1), so nothing is
    // sent again. Instead a kept connection is used only while it is idle: one the server has
    // closed or reset, or has sent anything on since its last answer, is given up before the
    // request, which then goes out once, on a new connection.
    if (m_connection && m_reusable && m_connectedPort == address.port && m_connectedTls == address.tls
        && m_connectedHost.compare(address.host, Qt::CaseInsensitive) == 0 && m_begin == m_end && m_connection->idle())
        return;
    disconnect();
    const in_addr ip = lookupHost(address.host, m_settings.cancel);
    if (address.tls) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_settings.connectTimeoutMs);
        m_connection = std::make_unique<TlsConnection>(
            ip, address.port, address.host, m_settings.https, deadline, m_settings.cancel);
    } else {
        m_connection
            = std::make_unique<HttpConnection>(ip, address.port, m_settings.connectTimeoutMs, m_settings.cancel);
    }
    m_connectedHost = address.host;
    m_connectedPort = address.port;
    m_connectedTls = address.tls;
    m_reusable = true;
    if (!m_buffer)
        m_buffer = std::make_unique<char[]>(kBufferSize);
}

void HttpClient::sendAndReadHead(const QByteArray &request, AnswerParser &parser)
{
    m_checkForHttp2 = m_connectedTls;
    m_bodyBytes = 0;
    m_connection->send(request, std::chrono::steady_clock::now() + std::chrono::milliseconds(m_settings.readTimeoutMs));
    readAnswer(parser, true);
}

void HttpClient::readAnswer(AnswerParser &parser, bool headOnly)
{
    using Clock = std::chrono::steady_clock;
    const auto readTimeout = std::chrono::milliseconds(m_settings.readTimeoutMs);
    Clock::time_point deadline = Clock::now() + readTimeout;
    for (;;) {
        const QByteArrayView unread(m_buffer.get() + m_begin, m_end - m_begin);
        // A server that speaks HTTP/2 alone answers with its frames, where a status line belongs.
        if (m_checkForHttp2 && unread.size() >= kHttp2FrameHeaderSize) {
            m_checkForHttp2 = false;
            if (startsLikeHttp2(unread)) {
                m_reusable = false;
                throw TlsError(TlsFailure::ConnectionFailed, http2OnlyText() + u"（对方以 HTTP/2 帧回应）"_s);
            }
        }
        const AnswerParser::Result result = parser.feed(unread);
        if (result.consumed > 0)
            m_checkForHttp2 = false;
        m_begin += result.consumed;
        m_bodyBytes = parser.bodyBytes();
        if (m_begin == m_end)
            m_begin = m_end = 0;
        if (result.progressed)
            deadline = Clock::now() + readTimeout;
        switch (result.status) {
        case AnswerParser::Status::HeadComplete:
            if (headOnly)
                return;
            continue;
        case AnswerParser::Status::Complete:
            return;
        case AnswerParser::Status::Failed:
            m_reusable = false;
            throw AppError(netFailureMessage(parser.failure()));
        case AnswerParser::Status::NeedMore:
            break;
        }
        // What is left is part of a line: move it to the front to make room behind it.
        if (m_begin > 0) {
            std::memmove(m_buffer.get(), m_buffer.get() + m_begin, static_cast<size_t>(m_end - m_begin));
            m_end -= m_begin;
            m_begin = 0;
        }
        // Data that keeps coming needs no wait: the whole-visit limit is looked at here too.
        checkVisitTimeLimit();
        const qsizetype received = m_connection->receive(m_buffer.get() + m_end, kBufferSize - m_end, deadline);
        if (received == 0) {
            m_reusable = false;
            if (parser.finish().status == AnswerParser::Status::Failed) {
                // Over TLS, "Connection Closed Gracefully." keeps the one meaning it has over
                // plain http, a close before the status line; an answer cut later says where
                // and how it ended.
                if (m_connectedTls && parser.failure() == NetFailure::ConnectionClosedGracefully
                    && parser.cut() != AnswerParser::Cut::BeforeStatusLine)
                    throw TlsError(
                        TlsFailure::AnswerCutShort, answerCutShortText(parser, m_connection->peerSentCloseNotify()));
                throw AppError(netFailureMessage(parser.failure()));
            }
            return;
        }
        m_end += received;
    }
}

void HttpClient::storeCookies(const AnswerHead &head, const HttpAddress &address)
{
    const QList<QByteArray> values = head.values("Set-Cookie");
    if (values.isEmpty())
        return;
    if (!m_cookies)
        m_cookies = std::make_unique<VisitCookieJar>();
    m_cookies->storeFromAnswer(values, address);
}

void HttpClient::disconnect()
{
    m_connection.reset();
    m_reusable = false;
    m_begin = m_end = 0;
}
