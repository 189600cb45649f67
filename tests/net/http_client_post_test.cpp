#include "net/http_client.h"
#include "net/https_options.h"
#include "support/scripted_http_server.h"
#include "support/test_certificates.h"
#include "support/tls_scripted_server.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace Qt::StringLiterals;

namespace {

using Outcome = FetchResult::Outcome;

const PostRequest kPost {"application/json", {{"X-Kind", u"alert"_s}}, QByteArray(R"({"text":"甲"})")};

QByteArray postedHead(const ScriptedHttpServer &server, qsizetype bodySize)
{
    return "POST /hook?k=1 HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port())
        + "\r\nUser-Agent: chengyu-tasks\r\nAccept: */*\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(bodySize) + "\r\nX-Kind: alert\r\nConnection: close\r\n\r\n";
}

// The peer reads the head and the body the head announces, then answers.
ScriptedHttpServer::Script readThenAnswer(QByteArray answer, QByteArray *body)
{
    return [answer, body](ScriptedConnection &connection) {
        const QByteArray head = connection.readRequest();
        *body = connection.readBodyOf(head);
        connection.sendAndClose(answer);
    };
}

TEST(HttpClientPost, HeadAndBodyOnTheWireThenTheOutcomeByStatus)
{
    struct Case {
        QByteArray answer;
        Outcome outcome;
        QString message;
    };
    const QList<Case> cases {
        {httpAnswer("HTTP/1.1 200 OK", {}, "ok"), Outcome::Success, {}},
        {httpAnswer("HTTP/1.1 204 No Content"), Outcome::Success, {}},
        {httpAnswer("HTTP/1.1 404 Not Found", {}, "gone"), Outcome::Failure, u"HTTP/1.1 404 Not Found"_s},
        // A redirect is not followed: the body would go out twice.
        {httpAnswer("HTTP/1.1 307 Temporary Redirect", {"Location: /elsewhere"}), Outcome::Failure,
            u"HTTP/1.1 307 Temporary Redirect"_s},
    };
    for (const Case &c : cases) {
        QByteArray body;
        ScriptedHttpServer server(readThenAnswer(c.answer, &body));
        HttpClient client;
        const FetchResult result = client.post(server.url(u"/hook?k=1"), kPost);
        EXPECT_EQ(result.outcome, c.outcome) << c.answer.constData();
        EXPECT_EQ(result.message, c.message);
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests().front(), postedHead(server, kPost.body.size()));
        EXPECT_EQ(body, kPost.body);
        EXPECT_EQ(server.connectionCount(), 1);
    }
}

// The client that has posted sends a GET exactly as every visit sends it.
TEST(HttpClientPost, GetAfterAPostKeepsItsBytes)
{
    QByteArray body;
    ScriptedHttpServer hook(readThenAnswer(httpAnswer("HTTP/1.1 200 OK"), &body));
    ScriptedHttpServer page(ScriptedHttpServer::answerInTurn({httpAnswer("HTTP/1.1 200 OK", {"Connection: close"})}));
    HttpClient client;
    ASSERT_EQ(client.post(hook.url(u"/hook?k=1"), kPost).outcome, Outcome::Success);
    ASSERT_EQ(client.get(page.url(u"/run.php?a=1")).outcome, Outcome::Success);
    ASSERT_EQ(page.requests().size(), 1);
    EXPECT_EQ(page.requests().front(), loopbackGetHead("/run.php?a=1", page.port()));
}

TEST(HttpClientPost, PeerThatNeverAnswersEndsAtTheReadTimeOut)
{
    ScriptedHttpServer server([](ScriptedConnection &connection) { connection.waitForPeerClose(); });
    HttpClientSettings settings;
    settings.readTimeoutMs = 300;
    HttpClient client(settings);
    const auto start = std::chrono::steady_clock::now();
    const FetchResult result = client.post(server.url(u"/hook"), kPost);
    EXPECT_EQ(result.outcome, Outcome::Failure);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(HttpClientPost, OverHttpsWithTheHttpsSettings)
{
    const TestCertificates certificates;
    const TestCertificates::Server chain = certificates.chain();
    TlsScriptedServer server({.certificate = chain.certificate, .key = chain.key},
        TlsScriptedServer::answerEach(httpAnswer("HTTP/1.1 200 OK", {"Connection: close"})));
    HttpClientSettings off;
    HttpClient plainOnly(off);
    EXPECT_EQ(plainOnly.post(server.url(u"/hook"), kPost).outcome, Outcome::Failure); // https off: nothing sent

    HttpClientSettings on;
    on.https = httpsOptionsFromStored(true, certificates.caFile(), {});
    HttpClient client(on);
    const FetchResult result = client.post(server.url(u"/hook"), kPost);
    EXPECT_EQ(result.outcome, Outcome::Success) << result.message.toStdString();
    ASSERT_EQ(server.requests().size(), 1); // the one with https on
    EXPECT_TRUE(server.requests().front().startsWith("POST /hook HTTP/1.1\r\nHost: localhost:"));
}

} // namespace
