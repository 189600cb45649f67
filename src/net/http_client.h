#pragma once

#include "net/http_limits.h"
#include "net/http_request.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

class AnswerParser;
class Connection;
class VisitCookieJar;
struct AnswerHead;
struct HttpAddress;

struct FetchResult {
    enum class Outcome { Success, Failure, Cancelled };
    Outcome outcome = Outcome::Success;
    // The failure's text: the status line as received, cleaned by shownPeerText (control
    // characters and bytes outside 7-bit ASCII as "?", so that no peer can break a log line),
    // or the client's message.
    QString message;
    // The failure is the answer's status itself (message is its status line), not the network.
    bool failedOnStatus = false;

    // What the run records keep of the fetch, filled in whatever its outcome.
    // The last answer whose head arrived: its status code (0 when none did) and status line
    // (shown as message shows it).
    int statusCode = 0;
    QString statusLine;
    // The body of the last answer whose head arrived, as far as it was read: its content bytes,
    // without the head or the chunked framing (0 for an answer whose body was not read, as the
    // one that reached the redirect maximum).
    qint64 bodyBytes = 0;
    int redirects = 0; // redirect answers followed (not the one that reached the maximum)
    // The address of the last request (or the address given) as the client used it: after a
    // redirect the peer's Location, raw; outputs show it through maskedAddress and shownPeerText.
    QString finalAddress;
};

// Our HTTP/1.1 client: GET for visits, POST for the alerts' web hooks; plain TCP (and TLS for https addresses when the
// settings allow it), redirects followed, cookies kept for the life of the client, answer bodies read and dropped. One
// client serves one visit.
class HttpClient {
public:
    explicit HttpClient(HttpClientSettings settings = {});
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Fetches the address and drops the answer. Never raises for a failed fetch: the result
    // carries it. The connection is closed when it returns.
    FetchResult get(const QString &address);
    // Sends the body to the address and drops the answer: a success for a 2xx answer, a
    // failure with the status line otherwise. No redirect is followed (a body is never sent
    // twice), no cookie kept; the same time-outs, https options and cancel signal as get().
    FetchResult post(const QString &address, const PostRequest &request);

private:
    // Runs one fetch step with the outcome, the failure and the body count filled in as get()
    // and post() report them; the connection is closed at the end.
    template<typename Step> FetchResult perform(const QString &address, Step step);
    void fetch(const QString &address, FetchResult &result);
    // One request and its answer: the address to go to next when the answer is a redirect to
    // follow; none when the fetch is over.
    std::optional<QString> requestAndAnswer(const HttpAddress &target, int &redirects, FetchResult &result);
    // Keeps the open connection when it may carry the request, or opens a new one.
    void connectTo(const HttpAddress &address);
    void sendAndReadHead(const QByteArray &request, AnswerParser &parser);
    void readAnswer(AnswerParser &parser, bool headOnly);
    void storeCookies(const AnswerHead &head, const HttpAddress &address);
    void disconnect();

    HttpClientSettings m_settings;
    std::unique_ptr<Connection> m_connection;
    QString m_connectedHost;
    quint16 m_connectedPort = 0;
    bool m_connectedTls = false;
    bool m_reusable = false;
    std::unique_ptr<char[]> m_buffer;
    qsizetype m_begin = 0; // unconsumed bytes of the connection: m_buffer[m_begin, m_end)
    qsizetype m_end = 0;
    bool m_checkForHttp2 = false; // over TLS, until the first bytes of an answer are looked at
    qint64 m_bodyBytes = 0; // of the answer being read
    std::unique_ptr<VisitCookieJar> m_cookies; // made at the first answer that sets a cookie
};
