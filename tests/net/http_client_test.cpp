#include "net/cancel_signal.h"
#include "net/http_client.h"
#include "net/http_limits.h"
#include "support/scripted_http_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using Outcome = FetchResult::Outcome;
using Clock = std::chrono::steady_clock;

const QByteArray kFixedLines = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                               "Accept-Encoding: identity\r\n"
                               "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 5.1; SV1; Maxthon; .NET CLR "
                               "1.1.4322)\r\n";

QByteArray expectedRequest(const QByteArray &target, const QByteArray &host, const QByteArray &cookie = {})
{
    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + kFixedLines;
    if (!cookie.isEmpty())
        request += "Cookie: " + cookie + "\r\n";
    return request + "\r\n";
}

QByteArray hostOf(const ScriptedHttpServer &server)
{
    return "127.0.0.1:" + QByteArray::number(server.port());
}

FetchResult fetch(const QString &address, HttpClientSettings settings = {})
{
    HttpClient client(settings);
    return client.get(address);
}

QByteArray redirectTo(QByteArrayView location, const QList<QByteArray> &headers = {})
{
    return httpAnswer("HTTP/1.1 302 Found", QList<QByteArray> {"Location: " + location.toByteArray()} + headers);
}

const QByteArray kOk = httpAnswer("HTTP/1.1 200 OK", {}, "done");

// --- The request on the wire -------------------------------------------------------------

struct RequestCase {
    const char *name;
    QString address; // %1: the server's port
    QByteArray target;
};

class RequestOnTheWire : public ::testing::TestWithParam<RequestCase> { };

TEST_P(RequestOnTheWire, ExactBytes)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn({kOk}));
    const FetchResult result = fetch(GetParam().address.arg(server.port()));
    EXPECT_EQ(result.outcome, Outcome::Success) << result.message.toStdString();
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().front(), expectedRequest(GetParam().target, hostOf(server)));
    // Nothing else was sent: no body, no second request.
    EXPECT_EQ(server.receivedBytes(), server.requests().front());
}

const RequestCase kRequests[] = {
    {"SchemeAndHostOnly", u"http://127.0.0.1:%1"_s, "/"},
    {"QueryRightAfterHost", u"http://127.0.0.1:%1?job=7"_s, "/?job=7"},
    {"PathAndQuery", u"http://127.0.0.1:%1/cron/run.php?a=1&b=2"_s, "/cron/run.php?a=1&b=2"},
    {"FragmentAfterPath", u"http://127.0.0.1:%1/p#part"_s, "/p"},
    {"FragmentAfterQuery", u"http://127.0.0.1:%1/p?q=1#part"_s, "/p?q=1"},
    {"EmptyQuery", u"http://127.0.0.1:%1/p?"_s, "/p"},
    {"Backslashes", u"http://127.0.0.1:%1\\cron\\run.php?p=a\\b"_s, "/cron/run.php?p=a\\b"},
    {"CredentialsNotSent", u"http://admin:secret@127.0.0.1:%1/x"_s, "/x"},
    {"ChineseAsQuestionMarks", u"http://127.0.0.1:%1/任务?名"_s, "/" + QByteArray(4, '?')},
    {"NothingEncoded", u"http://127.0.0.1:%1/a b/%7e"_s, "/a b/%7e"},
    {"OtherSchemeWithPortGoesAsHttp", u"ftp://127.0.0.1:%1/f"_s, "/f"},
};

INSTANTIATE_TEST_SUITE_P(Addresses, RequestOnTheWire, ::testing::ValuesIn(kRequests),
    [](const auto &p) { return std::string(p.param.name); });

// --- Outcome by status -------------------------------------------------------------------

struct StatusCase {
    const char *name;
    QList<QByteArray> answers;
    Outcome outcome;
    QString message;
};

class OutcomeByStatus : public ::testing::TestWithParam<StatusCase> { };

TEST_P(OutcomeByStatus, AsTheAnswerSays)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn(GetParam().answers));
    const FetchResult result = fetch(server.url(u"/job"));
    EXPECT_EQ(result.outcome, GetParam().outcome);
    EXPECT_EQ(result.message, GetParam().message);
    EXPECT_EQ(server.requests().size(), 1);
}

const StatusCase kStatuses[] = {
    {"Ok", {kOk}, Outcome::Success, {}},
    {"NoContent", {"HTTP/1.1 204 No Content\r\n\r\n"}, Outcome::Success, {}},
    {"Highest2xx", {httpAnswer("HTTP/1.1 299 Fine")}, Outcome::Success, {}},
    {"ChunkedBody", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n"}, Outcome::Success,
        {}},
    {"BodyToTheClose", {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it"}, Outcome::Success, {}},
    {"InterimContinueSkipped", {"HTTP/1.1 100 Continue\r\n\r\n" + kOk}, Outcome::Success, {}},
    {"NotFound", {httpAnswer("HTTP/1.1 404 Not Found", {}, "<html>missing</html>")}, Outcome::Failure,
        u"HTTP/1.1 404 Not Found"_s},
    {"ServerError", {httpAnswer("HTTP/1.0 500 Internal Server Error")}, Outcome::Failure,
        u"HTTP/1.0 500 Internal Server Error"_s},
    {"Unauthorized", {httpAnswer("HTTP/1.1 401 Unauthorized", {"WWW-Authenticate: Basic realm=\"x\""})},
        Outcome::Failure, u"HTTP/1.1 401 Unauthorized"_s},
    {"NotModifiedWithLocation", {"HTTP/1.1 304 Not Modified\r\nLocation: /x\r\n\r\n"}, Outcome::Failure,
        u"HTTP/1.1 304 Not Modified"_s},
    {"RedirectWithoutLocation", {httpAnswer("HTTP/1.1 302 Found")}, Outcome::Failure, u"HTTP/1.1 302 Found"_s},
    {"RedirectWithEmptyLocation", {httpAnswer("HTTP/1.1 301 Moved", {"Location:"})}, Outcome::Failure,
        u"HTTP/1.1 301 Moved"_s},
    {"OtherInterim", {"HTTP/1.1 101 Switching Protocols\r\n\r\n"}, Outcome::Failure,
        u"HTTP/1.1 101 Switching Protocols"_s},
    {"NoStatusNumber", {httpAnswer("HTTP/1.1 OK")}, Outcome::Failure, u"HTTP/1.1 OK"_s},
    {"BlanksAsSent", {httpAnswer("HTTP/1.1  404  Gone  ")}, Outcome::Failure, u"HTTP/1.1  404  Gone  "_s},
    {"EightBitReasonAsQuestionMarks", {httpAnswer("HTTP/1.1 404 \xe6\x89\xbe\xe4\xb8\x8d\xe5\x88\xb0")},
        Outcome::Failure, u"HTTP/1.1 404 "_s + QString(9, u'?')},
    {"ClosedInsideBody", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort"}, Outcome::Failure,
        u"Connection Closed Gracefully."_s},
    {"OverlongHeadLine", {"HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(HttpLimits::kMaxLineLength, 'x') + "\r\n\r\n"},
        Outcome::Failure, u"Max line length exceeded."_s},
    {"MalformedChunk", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nnope\r\n"}, Outcome::Failure,
        u"Malformed chunked body."_s},
};

INSTANTIATE_TEST_SUITE_P(
    Answers, OutcomeByStatus, ::testing::ValuesIn(kStatuses), [](const auto &p) { return std::string(p.param.name); });

// --- Failures before any answer ----------------------------------------------------------

TEST(HttpClientFailure, AddressesRefusedWithoutTraffic)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn({kOk}));
    const struct {
        QString address;
        QString message;
    } cases[] = {
        {u"https://127.0.0.1:%1/"_s, u"IOHandler value is not valid"_s},
        {u"HTTPS://127.0.0.1:%1/"_s, u"IOHandler value is not valid"_s},
        {u"127.0.0.1:%1/"_s, u"Unknown Protocol"_s},
        {u"gopher://127.0.0.1/%1"_s, u"Unknown Protocol"_s},
        {u"http://:%1/"_s, QString()},
    };
    for (const auto &c : cases) {
        const FetchResult result = fetch(c.address.arg(server.port()));
        EXPECT_EQ(result.outcome, Outcome::Failure) << c.address.toStdString();
        EXPECT_EQ(result.message, c.message) << c.address.toStdString();
    }
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_TRUE(server.receivedBytes().isEmpty());
}

TEST(HttpClientFailure, HostNotFound)
{
    // An empty label: refused by the resolver itself, no name server is asked.
    const FetchResult result = fetch(u"http://no..such.host/x"_s);
    EXPECT_EQ(result.message, u"Socket Error # 11001\r\nHost not found."_s);
}

TEST(HttpClientFailure, ConnectionRefused)
{
    quint16 port;
    {
        ScriptedHttpServer closedSoon(ScriptedHttpServer::answerInTurn({}));
        port = closedSoon.port();
    }
    const FetchResult result = fetch(u"http://127.0.0.1:%1/"_s.arg(port));
    EXPECT_EQ(result.message, u"Socket Error # 10061\r\nConnection refused."_s);
}

TEST(HttpClientFailure, ClosedBeforeTheStatusLine)
{
    ScriptedHttpServer server([](ScriptedConnection &connection) { connection.readRequest(); });
    EXPECT_EQ(fetch(server.url()).message, u"Connection Closed Gracefully."_s);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(HttpClientFailure, ConnectionReset)
{
    ScriptedHttpServer server([](ScriptedConnection &connection) {
        connection.readRequest();
        connection.reset();
    });
    const FetchResult result = fetch(server.url());
    EXPECT_EQ(result.message, u"Socket Error # 10054\r\nConnection reset by peer."_s);
}

TEST(HttpClientFailure, ConnectTimedOut)
{
    // A listener that never accepts, its backlog filled: further connection attempts hang.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    std::vector<int> fillers;
    bool hanging = false;
    for (int i = 0; i < 16 && !hanging; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
        pollfd wait {filler, POLLOUT, 0};
        hanging = ::poll(&wait, 1, 300) == 0;
        fillers.push_back(filler);
    }
    if (hanging) {
        const auto start = Clock::now();
        const FetchResult result = fetch(
            u"http://127.0.0.1:%1/"_s.arg(ntohs(address.sin_port)), {.connectTimeoutMs = 500, .readTimeoutMs = 500});
        EXPECT_EQ(result.message, u"Connect timed out."_s);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(500));
    }
    for (const int filler : fillers)
        ::close(filler);
    ::close(listener);
    if (!hanging)
        GTEST_SKIP() << "this kernel completes every connection to a full backlog";
}

// --- Read time-outs ----------------------------------------------------------------------

TEST(HttpClientReadTimeout, ServerThatNeverAnswers)
{
    ScriptedHttpServer server([](ScriptedConnection &connection) {
        connection.readRequest();
        connection.waitForPeerClose();
    });
    const auto start = Clock::now();
    const FetchResult result = fetch(server.url(), {.readTimeoutMs = 400});
    EXPECT_EQ(result.message, u"Read timed out."_s);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(HttpClientReadTimeout, HeadLineThatNeverEnds)
{
    ScriptedHttpServer server([](ScriptedConnection &connection) {
        connection.readRequest();
        connection.send("HTTP/1.1 200 OK\r\nX-Slow: ");
        connection.waitForPeerClose();
    });
    EXPECT_EQ(fetch(server.url(), {.readTimeoutMs = 400}).message, u"Read timed out."_s);
}

TEST(HttpClientReadTimeout, BodyThatStops)
{
    ScriptedHttpServer server([](ScriptedConnection &connection) {
        connection.readRequest();
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
        connection.waitForPeerClose();
    });
    EXPECT_EQ(fetch(server.url(), {.readTimeoutMs = 400}).message, u"Read timed out."_s);
}

// The time-out is per head line and per wait for body data, not for the whole answer.
TEST(HttpClientReadTimeout, SlowButSteadyAnswerSucceeds)
{
    constexpr int kGapMs = 300;
    ScriptedHttpServer server([](ScriptedConnection &connection) {
        connection.readRequest();
        for (const QByteArray &piece :
            {QByteArray("HTTP/1.1 200 OK\r\n"), QByteArray("X-A: 1\r\n"), QByteArray("X-B: 2\r\n"),
                QByteArray("Content-Length: 3\r\n\r\n"), QByteArray("a"), QByteArray("b"), QByteArray("c")}) {
            connection.send(piece);
            connection.pause(kGapMs);
        }
        connection.waitForPeerClose();
    });
    const auto start = Clock::now();
    const FetchResult result = fetch(server.url(), {.readTimeoutMs = 1500});
    EXPECT_EQ(result.outcome, Outcome::Success) << result.message.toStdString();
    EXPECT_GT(Clock::now() - start, std::chrono::milliseconds(1500));
}

// --- Redirects ---------------------------------------------------------------------------

// Answers "/hop/N" with a redirect to "/hop/N+1" below redirectCount, and the rest with 200.
ScriptedHttpServer::Script hops(int redirectCount)
{
    return ScriptedHttpServer::answerByTarget([redirectCount](const QByteArray &target) {
        const int hop = target.startsWith("/hop/") ? target.mid(5).toInt() : 0;
        return hop < redirectCount ? redirectTo("/hop/" + QByteArray::number(hop + 1)) : kOk;
    });
}

TEST(HttpClientRedirects, FourteenRedirectsThenTheAnswer)
{
    ScriptedHttpServer server(hops(14));
    const FetchResult result = fetch(server.url(u"/hop/0"));
    EXPECT_EQ(result.outcome, Outcome::Success) << result.message.toStdString();
    const QList<QByteArray> requests = server.requests();
    ASSERT_EQ(requests.size(), 15);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(requests[i], expectedRequest("/hop/" + QByteArray::number(i), hostOf(server)));
}

TEST(HttpClientRedirects, FifteenthRedirectEndsTheFetchAsSuccess)
{
    ScriptedHttpServer server(hops(1000));
    const FetchResult result = fetch(server.url(u"/hop/0"));
    EXPECT_EQ(result.outcome, Outcome::Success);
    EXPECT_TRUE(result.message.isEmpty());
    const QList<QByteArray> requests = server.requests();
    ASSERT_EQ(requests.size(), HttpLimits::kRedirectMaximum);
    EXPECT_TRUE(requests.back().startsWith("GET /hop/14 "));
    EXPECT_FALSE(server.receivedBytes().contains("/hop/15"));
}

// --- What the run records keep -----------------------------------------------------------

// Status, body bytes, redirects and the final address, whatever the outcome: a fault here
// shows as a wrong history row while the log line stays right. The bytes are the body's
// content, never the head or the chunked framing: a 2-byte body is 2, not the 40 on the wire.
TEST(HttpClientDetails, FilledForEveryOutcome)
{
    const QByteArray notFound = httpAnswer("HTTP/1.1 404 Not Found", {}, "<html>missing</html>");
    const QByteArray truncated = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort";
    const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n" + kOk;
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n";
    const QByteArray toClose = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end";
    const struct {
        const char *name;
        QList<QByteArray> answers;
        int statusCode;
        QString statusLine;
        bool failedOnStatus;
        qint64 bodyBytes;
    } cases[] = {
        {"ok", {kOk}, 200, u"HTTP/1.1 200 OK"_s, false, 4},
        {"not found", {notFound}, 404, u"HTTP/1.1 404 Not Found"_s, true, 20},
        {"body cut short", {truncated}, 200, u"HTTP/1.1 200 OK"_s, false, 5},
        {"interim answer first", {interim}, 200, u"HTTP/1.1 200 OK"_s, false, 4},
        {"chunked, 2 bytes", {chunked}, 200, u"HTTP/1.1 200 OK"_s, false, 2},
        {"body to the close", {toClose}, 200, u"HTTP/1.1 200 OK"_s, false, 13},
    };
    for (const auto &c : cases) {
        ScriptedHttpServer server(ScriptedHttpServer::answerInTurn(c.answers));
        const FetchResult result = fetch(server.url(u"/job"));
        EXPECT_EQ(result.statusCode, c.statusCode) << c.name;
        EXPECT_EQ(result.statusLine, c.statusLine) << c.name;
        EXPECT_EQ(result.failedOnStatus, c.failedOnStatus) << c.name;
        EXPECT_EQ(result.bodyBytes, c.bodyBytes) << c.name;
        EXPECT_EQ(result.redirects, 0) << c.name;
        EXPECT_EQ(result.finalAddress, server.url(u"/job")) << c.name;
    }
}

TEST(HttpClientDetails, RedirectsCountedAndTheLastAddressKept)
{
    ScriptedHttpServer server(hops(3));
    const FetchResult result = fetch(server.url(u"/hop/0"));
    EXPECT_EQ(result.outcome, Outcome::Success);
    EXPECT_EQ(result.redirects, 3);
    EXPECT_EQ(result.finalAddress, server.url(u"/hop/3"));
    EXPECT_EQ(result.statusCode, 200);
    EXPECT_EQ(result.bodyBytes, 4) << "the body of the page the redirects led to";

    ScriptedHttpServer endless(hops(1000));
    const FetchResult stopped = fetch(endless.url(u"/hop/0"));
    EXPECT_EQ(stopped.redirects, HttpLimits::kRedirectMaximum - 1);
    EXPECT_EQ(stopped.statusCode, 302);
    EXPECT_EQ(stopped.finalAddress, endless.url(u"/hop/14"));
    EXPECT_EQ(stopped.bodyBytes, 0) << "the last answer's body was never read";
}

TEST(HttpClientDetails, NothingReceivedWithoutAnAnswer)
{
    quint16 port;
    {
        ScriptedHttpServer closedSoon(ScriptedHttpServer::answerInTurn({}));
        port = closedSoon.port();
    }
    const QString address = u"http://127.0.0.1:%1/x"_s.arg(port);
    const FetchResult result = fetch(address);
    EXPECT_EQ(result.outcome, Outcome::Failure);
    EXPECT_EQ(result.statusCode, 0);
    EXPECT_TRUE(result.statusLine.isEmpty());
    EXPECT_FALSE(result.failedOnStatus);
    EXPECT_EQ(result.bodyBytes, 0);
    EXPECT_EQ(result.finalAddress, address);
}

TEST(HttpClientRedirects, EveryRedirectStatusIsFollowed)
{
    for (const QByteArray status : {"301 Moved Permanently", "302 Found", "303 See Other", "307 Temporary Redirect",
             "308 Permanent Redirect", "300 Multiple Choices", "399 Odd"}) {
        ScriptedHttpServer server(
            ScriptedHttpServer::answerInTurn({httpAnswer("HTTP/1.1 " + status, {"Location: /next"}), kOk}));
        const FetchResult result = fetch(server.url(u"/first"));
        EXPECT_EQ(result.outcome, Outcome::Success) << status.constData();
        ASSERT_EQ(server.requests().size(), 2) << status.constData();
        EXPECT_EQ(server.requests()[1], expectedRequest("/next", hostOf(server)));
    }
}

TEST(HttpClientRedirects, RelativeLocationsResolveAgainstTheCurrentAddress)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn(
        {redirectTo("c?x=1"), redirectTo("../d/./e"), redirectTo("?only=query"), redirectTo("/abs#frag"), kOk}));
    EXPECT_EQ(fetch(server.url(u"/a/b")).outcome, Outcome::Success);
    const QList<QByteArray> requests = server.requests();
    ASSERT_EQ(requests.size(), 5);
    EXPECT_TRUE(requests[1].startsWith("GET /a/c?x=1 "));
    EXPECT_TRUE(requests[2].startsWith("GET /d/e "));
    EXPECT_TRUE(requests[3].startsWith("GET /d/e?only=query "));
    EXPECT_TRUE(requests[4].startsWith("GET /abs "));
}

TEST(HttpClientRedirects, ToAnotherServer)
{
    ScriptedHttpServer second(ScriptedHttpServer::answerInTurn({httpAnswer("HTTP/1.1 404 Not Here")}));
    ScriptedHttpServer first(ScriptedHttpServer::answerInTurn({redirectTo(second.url(u"/there?x").toUtf8())}));
    const FetchResult result = fetch(first.url(u"/here"));
    EXPECT_EQ(result.message, u"HTTP/1.1 404 Not Here"_s);
    ASSERT_EQ(second.requests().size(), 1);
    EXPECT_EQ(second.requests().front(), expectedRequest("/there?x", hostOf(second)));
}

TEST(HttpClientRedirects, ToHttpsFailsAfterTheRequestsSent)
{
    ScriptedHttpServer server(
        ScriptedHttpServer::answerInTurn({redirectTo("/step"), redirectTo("https://127.0.0.1:1/secure"), kOk}));
    const FetchResult result = fetch(server.url(u"/start"));
    EXPECT_EQ(result.message, u"IOHandler value is not valid"_s);
    EXPECT_EQ(server.requests().size(), 2);
}

TEST(HttpClientRedirects, SchemeRules)
{
    // No "://": a relative path on the same server.
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn({redirectTo("mailto:someone@example.com"), kOk}));
    EXPECT_EQ(fetch(server.url(u"/a/b")).outcome, Outcome::Success);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(server.requests()[1].startsWith("GET /a/mailto:someone@example.com "));

    ScriptedHttpServer other(ScriptedHttpServer::answerInTurn({redirectTo("ftp://example.com/file"), kOk}));
    EXPECT_EQ(fetch(other.url(u"/")).message, u"Unknown Protocol"_s);
    EXPECT_EQ(other.requests().size(), 1);
}

// --- Connections -------------------------------------------------------------------------

// How long a connection closed after its answer waits for a further request.
constexpr int kLingerMs = 300;

TEST(HttpClientConnections, ReusedForTheSameHostAndPort)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn(
        {redirectTo("/2"), httpAnswer("HTTP/1.1 301 Moved", {"Location: /3"}, "some body"), kOk}));
    EXPECT_EQ(fetch(server.url(u"/1")).outcome, Outcome::Success);
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(HttpClientConnections, NewConnectionWhenTheAnswerSaysClose)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn(
        {redirectTo("/2", {"Connection: Close"}), redirectTo("/3", {"Connection: keep-alive"}), kOk}));
    EXPECT_EQ(fetch(server.url(u"/1")).outcome, Outcome::Success);
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST(HttpClientConnections, NewConnectionAfterABodyReadToTheClose)
{
    ScriptedHttpServer server([answered = 0](ScriptedConnection &connection) mutable {
        if (connection.readRequest().isEmpty())
            return;
        connection.send(
            ++answered == 1 ? QByteArray("HTTP/1.1 302 Found\r\nLocation: /2\r\n\r\nbody to the close") : kOk);
    });
    EXPECT_EQ(fetch(server.url(u"/1")).outcome, Outcome::Success);
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST(HttpClientConnections, NewConnectionForAnotherHostName)
{
    // Same address and port, but the host as written changes from "127.0.0.1" to "localhost".
    auto port = std::make_shared<std::atomic<int>>(0);
    ScriptedHttpServer server(ScriptedHttpServer::answerByTarget([port](const QByteArray &target) {
        return target == "/1" ? redirectTo("http://localhost:" + QByteArray::number(port->load()) + "/2") : kOk;
    }));
    *port = server.port();
    EXPECT_EQ(fetch(server.url(u"/1")).outcome, Outcome::Success);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1], expectedRequest("/2", "localhost:" + QByteArray::number(server.port())));
    EXPECT_EQ(server.connectionCount(), 2);
}

// A server may close an idle connection at any moment. A kept connection found closed before
// the next request is given up, and the request goes out once, on a new connection.
TEST(HttpClientConnections, KeptConnectionClosedBeforeTheRequestIsReplaced)
{
    ScriptedHttpServer server([connections = 0](ScriptedConnection &connection) mutable {
        connection.readRequest();
        if (++connections == 1) {
            connection.sendAndClose(redirectTo("/2"));
        } else {
            connection.send(kOk);
            connection.waitForPeerClose();
        }
    });
    const FetchResult result = fetch(server.url(u"/1"));
    EXPECT_EQ(result.outcome, Outcome::Success) << result.message.toStdString();
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_EQ(server.requests(),
        (QList<QByteArray> {expectedRequest("/1", hostOf(server)), expectedRequest("/2", hostOf(server))}));
}

// Bytes that came after an answer, before any request, leave the connection unfit for the next.
TEST(HttpClientConnections, KeptConnectionWithUnaskedBytesIsReplaced)
{
    ScriptedHttpServer server([connections = 0](ScriptedConnection &connection) mutable {
        connection.readRequest();
        if (++connections == 1) {
            connection.send(redirectTo("/2") + "HTTP/1.1 404 Unasked\r\nContent-Length: 0\r\n\r\n");
            connection.readRequest(kLingerMs);
        } else {
            connection.send(kOk);
            connection.waitForPeerClose();
        }
    });
    const FetchResult result = fetch(server.url(u"/1"));
    EXPECT_EQ(result.outcome, Outcome::Success) << result.message.toStdString();
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_EQ(server.requests().size(), 2);
}

// A request the server read and then closed on without an answer may have started its job: it
// is never sent again, and the visit fails as a close before the status line does.
TEST(HttpClientConnections, RequestIsNeverSentTwice)
{
    ScriptedHttpServer server([](ScriptedConnection &connection) {
        connection.readRequest();
        connection.send(redirectTo("/2"));
        connection.readRequest(); // and close without answering
    });
    const FetchResult result = fetch(server.url(u"/1"));
    EXPECT_EQ(result.outcome, Outcome::Failure);
    EXPECT_EQ(result.message, u"Connection Closed Gracefully."_s);
    // Had the client connected again, the server would accept it as soon as the script ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(kLingerMs));
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_EQ(server.requests(),
        (QList<QByteArray> {expectedRequest("/1", hostOf(server)), expectedRequest("/2", hostOf(server))}));
}

// --- Cookies -----------------------------------------------------------------------------

TEST(HttpClientCookies, SentOnlyOnRedirectedRequests)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn(
        {redirectTo("/auth/step2", {"Set-Cookie: sid=abc", "Set-Cookie: theme=dark; Path=/"}),
            redirectTo("/other", {"Set-Cookie: late=1; Path=/other"}), kOk}));
    EXPECT_EQ(fetch(server.url(u"/auth/step1")).outcome, Outcome::Success);
    const QList<QByteArray> requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0], expectedRequest("/auth/step1", hostOf(server)));
    // "sid" has the default path "/auth": longer than "/", so first.
    EXPECT_EQ(requests[1], expectedRequest("/auth/step2", hostOf(server), "sid=abc; theme=dark"));
    EXPECT_EQ(requests[2], expectedRequest("/other", hostOf(server), "late=1; theme=dark"));
}

TEST(HttpClientCookies, ExpiredCookieIsRemoved)
{
    ScriptedHttpServer server(
        ScriptedHttpServer::answerInTurn({redirectTo("/2", {"Set-Cookie: a=1; Path=/", "Set-Cookie: b=1; Path=/"}),
            redirectTo("/3", {"Set-Cookie: a=; Path=/; Max-Age=0"}), kOk}));
    EXPECT_EQ(fetch(server.url(u"/1")).outcome, Outcome::Success);
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.requests()[2], expectedRequest("/3", hostOf(server), "b=1"));
}

TEST(HttpClientCookies, NeverCarriedToTheNextVisit)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerByTarget([](const QByteArray &target) {
        return target == "/start" ? redirectTo("/end", {"Set-Cookie: sid=1; Path=/"}) : kOk;
    }));
    EXPECT_EQ(fetch(server.url(u"/start")).outcome, Outcome::Success);
    // A second visit to the same server: a fresh client sends no cookie on any request.
    EXPECT_EQ(fetch(server.url(u"/again")).outcome, Outcome::Success);
    const QList<QByteArray> requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_TRUE(requests[1].contains("Cookie: sid=1"));
    EXPECT_EQ(requests[2], expectedRequest("/again", hostOf(server)));
}

// --- Hostile peers -----------------------------------------------------------------------

// In an answer, stands for the port the server listens on plus 2^32.
constexpr QByteArrayView kWrappedPort = "{wrapped port}";
struct SentRequest {
    QByteArray target;
    QByteArray cookie;
};

struct HostileCase {
    const char *name;
    QList<QByteArray> answers; // one per request, in turn
    // Each connection carries one answer; a request that still comes on it within kLingerMs
    // is recorded, not answered, and the server closes. Otherwise the connection stays open
    // until the client closes it, also after the last answer.
    bool closeAfterEachAnswer;
    Outcome outcome;
    QString message;
    QList<SentRequest> requests; // as the server received them, in order
    int connections;
};

ScriptedHttpServer::Script playAnswers(const HostileCase &c, std::shared_ptr<std::atomic<int>> port)
{
    auto next = std::make_shared<qsizetype>(0);
    return [answers = c.answers, closeAfterEach = c.closeAfterEachAnswer, port, next](ScriptedConnection &connection) {
        while (*next < answers.size()) {
            if (connection.readRequest().isEmpty())
                return;
            QByteArray answer = answers[(*next)++];
            answer.replace(kWrappedPort, QByteArray::number(port->load() + (qint64(1) << 32)));
            connection.send(answer);
            if (closeAfterEach) {
                connection.readRequest(kLingerMs);
                return;
            }
        }
        connection.waitForPeerClose();
    };
}

class HostilePeer : public ::testing::TestWithParam<HostileCase> { };

TEST_P(HostilePeer, CannotMisleadTheClient)
{
    const HostileCase &c = GetParam();
    auto port = std::make_shared<std::atomic<int>>(0);
    ScriptedHttpServer server(playAnswers(c, port));
    *port = server.port();
    // Short enough that an answer the client misreads as unfinished ends soon.
    const FetchResult result = fetch(server.url(u"/1"), {.readTimeoutMs = 2000});
    EXPECT_EQ(result.outcome, c.outcome) << result.message.toStdString();
    EXPECT_EQ(result.message, c.message);
    QList<QByteArray> expected;
    for (const SentRequest &request : c.requests)
        expected.append(expectedRequest(request.target, hostOf(server), request.cookie));
    EXPECT_EQ(server.requests(), expected);
    EXPECT_EQ(server.connectionCount(), c.connections);
}

const QString kConflictingLengths = u"回应的 Content-Length 前后不一致，无法确定正文在哪里结束"_s;

const QByteArray kChunkedOk = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";

const HostileCase kHostile[] = {
    // No server adds a header line through a cookie: such a Set-Cookie is ignored.
    {"CookieWithCarriageReturn", {redirectTo("/2", {"Set-Cookie: cr=a\rX-Injected: 1", "Set-Cookie: ok=1"}), kOk},
        false, Outcome::Success, {}, {{"/1", {}}, {"/2", "ok=1"}}, 1},
    {"CookieWithControlCharacters",
        {redirectTo("/2",
             {QByteArray("Set-Cookie: nul=a") + '\0' + 'b', "Set-Cookie: esc=\x1b[2J", "Set-Cookie: del=\x7f",
                 "Set-Cookie: na\x01me=1", "Set-Cookie: ok=1"}),
            kOk},
        false, Outcome::Success, {}, {{"/1", {}}, {"/2", "ok=1"}}, 1},
    // RFC 6265's cookie-octet holds no tab: "Cookie: tab=a<TAB>b" never goes out.
    {"CookieWithTabInValue", {redirectTo("/2", {"Set-Cookie: tab=a\tb", "Set-Cookie: ok=1"}), kOk}, false,
        Outcome::Success, {}, {{"/1", {}}, {"/2", "ok=1"}}, 1},
    {"CookieWithEightBitBytes",
        {redirectTo("/2", {"Set-Cookie: zh=\xe4\xb8\xad", "Set-Cookie: \xe5\x90\x8d=1", "Set-Cookie: ok=1"}), kOk},
        false, Outcome::Success, {}, {{"/1", {}}, {"/2", "ok=1"}}, 1},
    // A port of ten digits does not wrap around to this server's port.
    {"LocationPortPastTwoToThe32", {redirectTo("http://127.0.0.1:{wrapped port}/2"), kOk}, false, Outcome::Failure,
        u"Invalid Port"_s, {{"/1", {}}}, 1},
    // Text from the peer cannot forge a log line.
    {"BareCarriageReturnInStatusLine", {httpAnswer("HTTP/1.1 500 Oops\r2099-01-01 00:00:00 FORGED LINE")}, false,
        Outcome::Failure, u"HTTP/1.1 500 Oops?2099-01-01 00:00:00 FORGED LINE"_s, {{"/1", {}}}, 1},
    {"ControlCharactersInReason", {httpAnswer(QByteArray("HTTP/1.1 404 a\x1b[2Jb\x7f\tc") + '\0' + 'd')}, false,
        Outcome::Failure, u"HTTP/1.1 404 a?[2Jb??c?d"_s, {{"/1", {}}}, 1},
    // Framing: the answer ends where the peer says, in every way it may say it.
    {"TransferCodingsOverTwoLines",
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
        false, Outcome::Success, {}, {{"/1", {}}}, 1},
    {"ChunkSizeWithLeadingZeros",
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0000000000000005\r\nhello\r\n0\r\n\r\n"}, false,
        Outcome::Success, {}, {{"/1", {}}}, 1},
    {"ContentLengthWithLeadingZeros", {"HTTP/1.1 200 OK\r\nContent-Length: 0000000000000000005\r\n\r\nhello"}, false,
        Outcome::Success, {}, {{"/1", {}}}, 1},
    // Conflicting lengths: the answer fails at once (RFC 9112, section 6.3), its redirect is
    // not followed, and the bytes behind the shorter length never pass for another answer.
    {"ConflictingContentLengths",
        {"HTTP/1.1 302 Found\r\nLocation: /2\r\nContent-Length: 0\r\nContent-Length: 42\r\n\r\n"
         "HTTP/1.1 404 Smuggled\r\nContent-Length: 0\r\n\r\n",
            kOk},
        true, Outcome::Failure, kConflictingLengths, {{"/1", {}}}, 1},
    {"RepeatedEqualContentLengthsKeepTheConnection",
        {httpAnswer("HTTP/1.1 302 Found", {"Location: /2", "Content-Length: 5"}, "moved"), kChunkedOk}, false,
        Outcome::Success, {}, {{"/1", {}}, {"/2", {}}}, 1},
};

INSTANTIATE_TEST_SUITE_P(
    Answers, HostilePeer, ::testing::ValuesIn(kHostile), [](const auto &p) { return std::string(p.param.name); });

// A kept-alive answer whose lengths conflict fails as soon as its head is in, not after the
// read time-out that a wait for the close would take.
TEST(HttpClientFraming, ConflictingLengthsOnAKeptAliveConnectionFailAtOnce)
{
    ScriptedHttpServer server([](ScriptedConnection &connection) {
        connection.readRequest();
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nabc");
        connection.waitForPeerClose();
    });
    const auto start = Clock::now();
    const FetchResult result = fetch(server.url(u"/job"));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)); // the read time-out is 30 s
    EXPECT_EQ(result.outcome, Outcome::Failure);
    EXPECT_EQ(result.message, kConflictingLengths);
    EXPECT_FALSE(result.failedOnStatus);
    EXPECT_EQ(result.statusCode, 200);
    EXPECT_EQ(server.requests().size(), 1);
}

// --- Cancel ------------------------------------------------------------------------------

TEST(HttpClientCancel, EndsAWaitPromptly)
{
    std::atomic<bool> requested {false};
    ScriptedHttpServer server([&requested](ScriptedConnection &connection) {
        connection.readRequest();
        requested = true;
        connection.waitForPeerClose();
    });
    CancelSignal cancel;
    std::thread canceller([&] {
        while (!requested)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel.cancel();
    });
    const auto start = Clock::now();
    const FetchResult result = fetch(server.url(), {.cancel = &cancel});
    canceller.join();
    EXPECT_EQ(result.outcome, Outcome::Cancelled);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)); // the read time-out is 30 s
}

TEST(HttpClientCancel, CancelledBeforehandSendsNothing)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn({kOk}));
    CancelSignal cancel;
    cancel.cancel();
    EXPECT_EQ(fetch(server.url(), {.cancel = &cancel}).outcome, Outcome::Cancelled);
    EXPECT_EQ(server.connectionCount(), 0);
}

// --- Memory ------------------------------------------------------------------------------

long peakRssKiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The body is dropped as it arrives: a huge answer does not grow the process.
TEST(HttpClientMemory, HugeBodyStreamsThrough)
{
    constexpr qint64 kBodySize = qint64(256) << 20;
    ScriptedHttpServer server([](ScriptedConnection &connection) {
        connection.readRequest();
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(kBodySize) + "\r\n\r\n");
        const QByteArray piece(1 << 20, 'x');
        for (qint64 sent = 0; sent < kBodySize; sent += piece.size())
            connection.send(piece);
        connection.waitForPeerClose();
    });
    // Warm up so that the allocations of a first visit are in the baseline.
    {
        ScriptedHttpServer warm(ScriptedHttpServer::answerInTurn({kOk}));
        fetch(warm.url());
    }
    const long before = peakRssKiB();
    const FetchResult result = fetch(server.url());
    EXPECT_EQ(result.outcome, Outcome::Success) << result.message.toStdString();
    EXPECT_LT(peakRssKiB() - before, 32 * 1024);
}

} // namespace
