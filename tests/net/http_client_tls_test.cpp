// https visits against Debian's nginx with TLS on loopback, certificates made at test time by
// the openssl command; hostile TLS peers played by the scripted server.
#include "core/app_error.h"
#include "net/cancel_signal.h"
#include "net/http_client.h"
#include "net/https_options.h"
#include "net/openssl_library.h"
#include "support/nginx_server.h"
#include "support/qstring_printer.h"
#include "support/scripted_http_server.h"
#include "support/test_certificates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

using Outcome = FetchResult::Outcome;
using Clock = std::chrono::steady_clock;

HttpClientSettings httpsOn(const QString &extraCaFile = QString(), const QString &pins = QString())
{
    HttpClientSettings settings;
    settings.https = httpsOptionsFromStored(true, extraCaFile, pins);
    return settings;
}

FetchResult fetch(const QString &address, const HttpClientSettings &settings)
{
    HttpClient client(settings);
    return client.get(address);
}

// The requests nginx logged whose request line starts with prefix, waited for (boundedly)
// until there are expected of them: nginx logs a request after its answer went out.
QList<QByteArray> logged(const NginxServer &server, QByteArrayView prefix, qsizetype expected)
{
    const auto limit = Clock::now() + std::chrono::seconds(10);
    QList<QByteArray> lines;
    do {
        lines.clear();
        for (const QByteArray &line : server.loggedRequests()) {
            if (line.startsWith(prefix))
                lines.append(line);
        }
        if (lines.size() < expected)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (lines.size() < expected && Clock::now() < limit);
    return lines;
}

const QString kPages = uR"(
        location = /ok { return 200 "fine\n"; }
)"_s;

// One set of certificates and one nginx per kind of server for the whole suite; every test
// fails when openssl or nginx does not do its part.
class HttpsAgainstNginx : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        try {
            s_certificates = std::make_unique<TestCertificates>();
            const TestCertificates &c = *s_certificates;
            // Both legs of the cross-scheme redirects: each names the other's port in the query.
            s_secure = std::make_unique<NginxServer>(c.chain().nginxDirectives() + kPages + uR"(
        location = /login {
            add_header Set-Cookie "sid=s1; Path=/; Secure" always;
            add_header Set-Cookie "lang=en; Path=/" always;
            return 302 /inside?back=$arg_back;
        }
        location = /inside { return 302 http://localhost:$arg_back/end; }
        location = /pong { return 302 http://localhost:$arg_to/ping?to=$server_port; }
)"_s,
                true, NginxServer::Transport::Tls);
            s_plain = std::make_unique<NginxServer>(uR"(
        location = /start { return 302 https://localhost:$arg_to/login?back=$server_port; }
        location = /end { return 200 "end\n"; }
        location = /ping { return 302 https://localhost:$arg_to/pong?to=$server_port; }
)"_s,
                true);
            s_leafOnly = std::make_unique<NginxServer>(
                c.leafOnly().nginxDirectives() + kPages, false, NginxServer::Transport::Tls);
            s_otherHost = std::make_unique<NginxServer>(
                c.otherHost().nginxDirectives() + kPages, false, NginxServer::Transport::Tls);
            s_expired = std::make_unique<NginxServer>(
                c.expired().nginxDirectives() + kPages, false, NginxServer::Transport::Tls);
            s_selfSigned = std::make_unique<NginxServer>(
                c.selfSigned().nginxDirectives() + kPages, false, NginxServer::Transport::Tls);
            // TLS 1.0 alone: OpenSSL 3 offers it only at security level 0.
            s_oldProtocol = std::make_unique<NginxServer>(c.chain().nginxDirectives() + kPages
                    + u"ssl_protocols TLSv1;\nssl_ciphers \"DEFAULT:@SECLEVEL=0\";\n"_s,
                false, NginxServer::Transport::Tls);
        } catch (const std::exception &error) {
            s_startError = error.what();
        }
    }
    static void TearDownTestSuite()
    {
        s_secure.reset();
        s_plain.reset();
        s_leafOnly.reset();
        s_otherHost.reset();
        s_expired.reset();
        s_selfSigned.reset();
        s_oldProtocol.reset();
        s_certificates.reset();
    }

    void SetUp() override { ASSERT_TRUE(s_oldProtocol) << s_startError; }

    static QString ca() { return s_certificates->caFile(); }

    static std::unique_ptr<TestCertificates> s_certificates;
    static std::unique_ptr<NginxServer> s_secure;
    static std::unique_ptr<NginxServer> s_plain;
    static std::unique_ptr<NginxServer> s_leafOnly;
    static std::unique_ptr<NginxServer> s_otherHost;
    static std::unique_ptr<NginxServer> s_expired;
    static std::unique_ptr<NginxServer> s_selfSigned;
    static std::unique_ptr<NginxServer> s_oldProtocol;
    static std::string s_startError;
};

std::unique_ptr<TestCertificates> HttpsAgainstNginx::s_certificates;
std::unique_ptr<NginxServer> HttpsAgainstNginx::s_secure;
std::unique_ptr<NginxServer> HttpsAgainstNginx::s_plain;
std::unique_ptr<NginxServer> HttpsAgainstNginx::s_leafOnly;
std::unique_ptr<NginxServer> HttpsAgainstNginx::s_otherHost;
std::unique_ptr<NginxServer> HttpsAgainstNginx::s_expired;
std::unique_ptr<NginxServer> HttpsAgainstNginx::s_selfSigned;
std::unique_ptr<NginxServer> HttpsAgainstNginx::s_oldProtocol;
std::string HttpsAgainstNginx::s_startError;

const QString kUnknownIssuer = u"TLS 证书验证失败\r\nunable to get local issuer certificate (20)："
                               u"服务器没有发送中间证书，或签发机构不受信任；可在设置中指定额外的 CA 文件"_s;

TEST_F(HttpsAgainstNginx, UnknownCaThenTrustedThroughTheExtraCaFile)
{
    const FetchResult refused = fetch(s_secure->url(u"/ok"), httpsOn());
    EXPECT_EQ(refused.outcome, Outcome::Failure);
    EXPECT_EQ(refused.message, kUnknownIssuer);

    const FetchResult trusted = fetch(s_secure->url(u"/ok"), httpsOn(ca()));
    EXPECT_EQ(trusted.outcome, Outcome::Success) << trusted.message.toStdString();
    EXPECT_EQ(logged(*s_secure, "GET /ok", 1), QList<QByteArray> {"GET /ok HTTP/1.1 \"-\" 200"});
}

TEST_F(HttpsAgainstNginx, NumericAddressCheckedAgainstTheCertificatesAddresses)
{
    const FetchResult result = fetch(u"https://127.0.0.1:%1/ok"_s.arg(s_secure->port()), httpsOn(ca()));
    EXPECT_EQ(result.outcome, Outcome::Success) << result.message.toStdString();
}

TEST_F(HttpsAgainstNginx, CertificatesThatDoNotVerify)
{
    const struct {
        const char *name;
        const NginxServer *server;
        QString message;
    } cases[] = {
        {"missing intermediate", s_leafOnly.get(), kUnknownIssuer},
        {"expired", s_expired.get(), u"TLS 证书验证失败\r\ncertificate has expired (10)：服务器证书已过期"_s},
        {"self-signed", s_selfSigned.get(),
            u"TLS 证书验证失败\r\nself-signed certificate (18)：服务器用的是自签名证书；可把它的 SHA-256 "
            u"指纹加入固定指纹"_s},
        {"wrong host name", s_otherHost.get(),
            u"TLS 证书与主机名不符\r\n访问的主机：localhost；证书所列名称：other.example"_s},
    };
    for (const auto &c : cases) {
        const FetchResult result = fetch(c.server->url(u"/ok"), httpsOn(ca()));
        EXPECT_EQ(result.outcome, Outcome::Failure) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
    }
}

TEST_F(HttpsAgainstNginx, PinnedFingerprintIsAcceptedWithoutAChainButNotForAnotherHost)
{
    const QString selfPin = s_certificates->fingerprintOf(s_certificates->selfSigned().certificate);
    const FetchResult pinned = fetch(s_selfSigned->url(u"/ok"), httpsOn(QString(), u"  "_s + selfPin + u",\n"_s));
    EXPECT_EQ(pinned.outcome, Outcome::Success) << pinned.message.toStdString();

    // A pin stands for the chain, not for the name: another host's certificate stays refused.
    const QString otherPin = s_certificates->fingerprintOf(s_certificates->otherHost().certificate);
    const FetchResult elsewhere = fetch(s_otherHost->url(u"/ok"), httpsOn(QString(), otherPin));
    EXPECT_EQ(elsewhere.message, u"TLS 证书与主机名不符\r\n访问的主机：localhost；证书所列名称：other.example"_s);

    // Another certificate's pin does not help.
    EXPECT_EQ(fetch(s_leafOnly->url(u"/ok"), httpsOn(ca(), selfPin)).message, kUnknownIssuer);
}

TEST_F(HttpsAgainstNginx, TlsOneZeroOnlyServerIsRefused)
{
    const FetchResult result = fetch(s_oldProtocol->url(u"/ok"), httpsOn(ca()));
    EXPECT_EQ(result.outcome, Outcome::Failure);
    EXPECT_TRUE(result.message.startsWith(u"TLS 协议版本被拒\r\n"_s)) << result.message.toStdString();
}

TEST_F(HttpsAgainstNginx, RedirectsAcrossSchemesKeepSecureCookiesOffPlainHttp)
{
    const FetchResult result
        = fetch(u"http://localhost:%1/start?to=%2"_s.arg(s_plain->port()).arg(s_secure->port()), httpsOn(ca()));
    EXPECT_EQ(result.outcome, Outcome::Success) << result.message.toStdString();
    const QByteArray back = "?back=" + QByteArray::number(s_plain->port());
    // The Secure cookie goes along on the https leg and stays off the plain one.
    EXPECT_EQ(logged(*s_secure, "GET /login", 1), QList<QByteArray> {"GET /login" + back + " HTTP/1.1 \"-\" 302"});
    EXPECT_EQ(logged(*s_secure, "GET /inside", 1),
        QList<QByteArray> {"GET /inside" + back + " HTTP/1.1 \"sid=s1; lang=en\" 302"});
    EXPECT_EQ(logged(*s_plain, "GET /end", 1), QList<QByteArray> {"GET /end HTTP/1.1 \"lang=en\" 200"});
}

TEST_F(HttpsAgainstNginx, FifteenthRedirectAcrossSchemesEndsTheFetch)
{
    const FetchResult result
        = fetch(u"http://localhost:%1/ping?to=%2"_s.arg(s_plain->port()).arg(s_secure->port()), httpsOn(ca()));
    EXPECT_EQ(result.outcome, Outcome::Success) << result.message.toStdString();
    // Eight plain and seven https requests, then the fifteenth answer is not followed.
    EXPECT_EQ(logged(*s_plain, "GET /ping", 8).size(), 8);
    EXPECT_EQ(logged(*s_secure, "GET /pong", 7).size(), 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(logged(*s_plain, "GET /ping", 0).size(), 8);
}

TEST_F(HttpsAgainstNginx, UnreadableExtraCaFileFailsBeforeConnecting)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn({}));
    const FetchResult result = fetch(u"https://localhost:%1/"_s.arg(server.port()), httpsOn(u"/nonexistent/ca.pem"_s));
    EXPECT_TRUE(result.message.startsWith(u"TLS 额外 CA 文件无法读取\r\n/nonexistent/ca.pem："_s))
        << result.message.toStdString();
    EXPECT_EQ(server.connectionCount(), 0);
}

long peakRssKiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(HttpsAgainstNginx, HugeBodyStreamsThrough)
{
    s_secure->makeSparseFile(u"huge"_s, qint64(256) << 20);
    fetch(s_secure->url(u"/ok"), httpsOn(ca())); // whatever a first visit allocates belongs to the baseline
    const long before = peakRssKiB();
    const FetchResult result = fetch(s_secure->url(u"/huge"), httpsOn(ca()));
    EXPECT_EQ(result.outcome, Outcome::Success) << result.message.toStdString();
    EXPECT_LT(peakRssKiB() - before, 32 * 1024);
}

// --- The switch off ------------------------------------------------------------------------

TEST(HttpsSwitchedOff, AddressFailsAsAlwaysAndNothingIsSent)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn({}));
    HttpClientSettings settings;
    settings.https.extraCaFile = u"/etc/ssl/certs/ca-certificates.crt"_s; // set, but the switch is off
    const FetchResult result = fetch(u"https://127.0.0.1:%1/"_s.arg(server.port()), settings);
    EXPECT_EQ(result.outcome, Outcome::Failure);
    EXPECT_EQ(result.message, u"IOHandler value is not valid"_s);
    EXPECT_EQ(server.connectionCount(), 0);
}

// --- Hostile TLS peers --------------------------------------------------------------------

// A script that waits for the ClientHello (it holds no empty line, so the read ends by time).
void takeClientHello(ScriptedConnection &connection)
{
    connection.readRequest(300);
}

QString httpsUrl(const ScriptedHttpServer &server)
{
    return u"https://localhost:%1/"_s.arg(server.port());
}

TEST(HttpsHostilePeer, NeverAnswersTheHandshake)
{
    ScriptedHttpServer server([](ScriptedConnection &connection) { connection.waitForPeerClose(); });
    HttpClientSettings settings = httpsOn();
    settings.connectTimeoutMs = 500;
    const auto start = Clock::now();
    const FetchResult result = fetch(httpsUrl(server), settings);
    EXPECT_EQ(result.message, u"TLS 握手超时\r\n已建立 TCP 连接，但对方没有在连接时限内完成 TLS 握手"_s);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)); // the read time-out stays 30 s
}

TEST(HttpsHostilePeer, HandshakeFailures)
{
    const struct {
        const char *name;
        ScriptedHttpServer::Script script;
        QString message;
    } cases[] = {
        {"closes mid-handshake", takeClientHello, u"TLS 握手失败\r\n对方在握手中关闭了连接"_s},
        {"answers with plain HTTP",
            [](ScriptedConnection &connection) {
                takeClientHello(connection);
                connection.send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
                connection.waitForPeerClose(2000);
            },
            u"TLS 握手失败\r\nwrong version number"_s},
        // A fatal protocol_version alert in a TLS 1.0 record, as an old server sends it.
        {"protocol version alert",
            [](ScriptedConnection &connection) {
                takeClientHello(connection);
                connection.send(QByteArrayView("\x15\x03\x01\x00\x02\x02\x46", 7));
                connection.waitForPeerClose(2000);
            },
            u"TLS 协议版本被拒\r\n对方的警报：protocol version"_s},
        {"handshake failure alert",
            [](ScriptedConnection &connection) {
                takeClientHello(connection);
                connection.send(QByteArrayView("\x15\x03\x03\x00\x02\x02\x28", 7));
                connection.waitForPeerClose(2000);
            },
            u"TLS 握手失败\r\n对方的警报：handshake failure"_s},
        {"resets mid-handshake",
            [](ScriptedConnection &connection) {
                takeClientHello(connection);
                connection.reset();
            },
            u"Socket Error # 10054\r\nConnection reset by peer."_s},
    };
    for (const auto &c : cases) {
        ScriptedHttpServer server(c.script);
        const FetchResult result = fetch(httpsUrl(server), httpsOn());
        EXPECT_EQ(result.outcome, Outcome::Failure) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_FALSE(server.receivedBytes().isEmpty()) << c.name; // a ClientHello went out
    }
}

TEST(HttpsHostilePeer, CancelDuringTheHandshakeEndsPromptly)
{
    std::atomic<bool> accepted {false};
    ScriptedHttpServer server([&accepted](ScriptedConnection &connection) {
        accepted = true;
        connection.waitForPeerClose();
    });
    CancelSignal cancel;
    std::thread canceller([&] {
        while (!accepted)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel.cancel();
    });
    HttpClientSettings settings = httpsOn();
    settings.cancel = &cancel;
    const auto start = Clock::now();
    const FetchResult result = fetch(httpsUrl(server), settings);
    canceller.join();
    EXPECT_EQ(result.outcome, Outcome::Cancelled);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)); // the connect time-out is 30 s
}

TEST(OpenSslLoading, AMissingLibraryIsNamedInTheFailure)
{
    try {
        loadOpenSsl("libssl-missing.so.3");
        ADD_FAILURE() << "loaded a library that is not there";
    } catch (const AppError &error) {
        // The loader's own reason sits between our texts; its wording is Qt's and the system's.
        const QString message = error.message();
        EXPECT_TRUE(message.startsWith(u"TLS 无法使用\r\n无法加载 libssl-missing.so.3："_s)) << message.toStdString();
        EXPECT_TRUE(message.contains(u"cannot open shared object file"_s)) << message.toStdString();
        EXPECT_TRUE(message.endsWith(u"（请安装 libssl3）"_s)) << message.toStdString();
    }
    // The system's library has every function the TLS layer calls.
    const OpenSslLibrary library = loadOpenSsl("libssl.so.3");
    EXPECT_EQ(library.SSL_new, openSsl().SSL_new);
}

} // namespace
