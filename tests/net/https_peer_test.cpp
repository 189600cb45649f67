// https visits against a TLS peer in this process (OpenSSL's server side, scripted per
// connection), with certificates made at test time by the openssl command: what a pin excuses,
// who refused a handshake and why, answers that end early, and the texts of those failures.
#include "net/http_client.h"
#include "net/https_options.h"
#include "support/qstring_printer.h"
#include "support/scripted_http_server.h"
#include "support/test_certificates.h"
#include "support/tls_scripted_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

using Outcome = FetchResult::Outcome;
using Clock = std::chrono::steady_clock;
using Server = TestCertificates::Server;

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

const QByteArray kOk = httpAnswer("HTTP/1.1 200 OK", {}, "done");

TlsServerSetup serving(const Server &server)
{
    return {.certificate = server.certificate, .key = server.key};
}

// A TLS server whose every connection runs steps after the handshake, then closes without
// close_notify unless the steps sent it.
TlsScriptedServer::Script afterHandshake(std::function<void(TlsScriptedConnection &)> steps)
{
    return [steps = std::move(steps)](TlsScriptedConnection &connection) {
        if (connection.handshake())
            steps(connection);
    };
}

// The certificates every test here uses, made once for the program.
class HttpsPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        try {
            s_certificates = std::make_unique<TestCertificates>();
            const TestCertificates &c = *s_certificates;
            using Spec = TestCertificates::Spec;
            s_made["with root"] = c.make({.name = u"withroot"_s, .sentWith = {u"intermediate"_s, u"ca"_s}});
            s_made["self-signed SHA-1"]
                = c.make({.name = u"selfsha1"_s, .digest = u"sha1"_s, .issuer = {}, .sentWith = {}});
            s_made["client only"] = c.make({.name = u"client"_s, .extensions = u"client_ext"_s});
            s_made["RSA-1024"] = c.make({.name = u"rsa1024"_s, .key = u"rsa:1024"_s});
            s_made["RSA-2048"] = c.make({.name = u"rsa2048"_s, .key = u"rsa:2048"_s});
            s_made["SHA-1"] = c.make({.name = u"sha1"_s, .digest = u"sha1"_s});
            s_made["SHA-1 alone"] = c.make({.name = u"sha1alone"_s, .digest = u"sha1"_s, .sentWith = {}});
            c.make(Spec {.name = u"notca"_s});
            s_made["CA:FALSE issuer"]
                = c.make({.name = u"undernotca"_s, .issuer = u"notca"_s, .sentWith = {u"notca"_s, u"intermediate"_s}});
            c.make(Spec {.name = u"constrained"_s, .extensions = u"constrained_ca_ext"_s});
            s_made["outside name constraints"] = c.make(
                {.name = u"outside"_s, .issuer = u"constrained"_s, .sentWith = {u"constrained"_s, u"intermediate"_s}});
            s_made["IP in CN only"] = c.make({.name = u"ipcn"_s,
                .commonName = u"127.0.0.1"_s,
                .altNames = {},
                .extensions = u"server_ext_no_san"_s});
            // About 150 KB of certificates: the intermediate, sent again and again.
            s_made["oversized chain"]
                = c.make({.name = u"oversized"_s, .sentWith = QStringList(300, u"intermediate"_s)});
            s_weakDh = c.weakDhParameters();
            // Every openssl command runs here, before any server thread: a fork beside running
            // threads is what ThreadSanitizer cannot follow.
            for (const Server &server : {c.selfSigned(), c.leafOnly(), c.chain(), c.expired(), c.otherHost()})
                s_pins[server.certificate] = c.fingerprintOf(server.certificate);
            for (const auto &[name, server] : s_made)
                s_pins[server.certificate] = c.fingerprintOf(server.certificate);
        } catch (const std::exception &error) {
            s_startError = error.what();
        }
    }
    static void TearDownTestSuite()
    {
        s_made.clear();
        s_pins.clear();
        s_certificates.reset();
    }

    void SetUp() override { ASSERT_FALSE(s_weakDh.isEmpty()) << s_startError; }

    static const TestCertificates &certificates() { return *s_certificates; }
    static Server made(const char *name) { return s_made.at(name); }
    static QString pinOf(const Server &server) { return s_pins.at(server.certificate); }

    static std::unique_ptr<TestCertificates> s_certificates;
    static std::map<std::string, Server> s_made;
    static std::map<QString, QString> s_pins; // certificate file -> its fingerprint
    static QString s_weakDh;
    static std::string s_startError;
};

std::unique_ptr<TestCertificates> HttpsPeer::s_certificates;
std::map<std::string, Server> HttpsPeer::s_made;
std::map<QString, QString> HttpsPeer::s_pins;
QString HttpsPeer::s_weakDh;
std::string HttpsPeer::s_startError;

// --- What a pin excuses --------------------------------------------------------------------

// A pin stands in for a trust path that reaches no trusted root, and for nothing else.
TEST_F(HttpsPeer, PinExcusesOnlyAMissingTrustPath)
{
    const TestCertificates &c = certificates();
    const struct {
        const char *name;
        Server server;
        QString extraCa;
    } cases[] = {
        {"self-signed leaf", c.selfSigned(), {}},
        {"leaf sent without its issuer", c.leafOnly(), {}},
        {"chain to an unknown root", c.chain(), {}},
        {"chain with its untrusted root", made("with root"), {}},
        {"issuer trusted, but not as a root", c.chain(), c.certificateFile(u"intermediate"_s)},
        // A certificate that signs itself is its own root: like any root, its signature is not
        // what makes it trusted.
        {"self-signed with SHA-1", made("self-signed SHA-1"), {}},
    };
    for (const auto &k : cases) {
        TlsScriptedServer server(serving(k.server), TlsScriptedServer::answerEach(kOk));
        const FetchResult unpinned = fetch(server.url(u"/ok"), httpsOn(k.extraCa));
        EXPECT_EQ(unpinned.outcome, Outcome::Failure) << k.name; // the pin is what lets it through
        const FetchResult pinned = fetch(server.url(u"/ok"), httpsOn(k.extraCa, pinOf(k.server)));
        EXPECT_EQ(pinned.outcome, Outcome::Success) << k.name << ": " << pinned.message.toStdString();
    }
}

// Everything else is checked for a pinned certificate as for any other, with the same text as
// the same certificate gets under a trusted root.
TEST_F(HttpsPeer, PinnedCertificateIsStillChecked)
{
    const TestCertificates &c = certificates();
    const QString heading = u"TLS 证书验证失败\r\n"_s;
    const struct {
        const char *name;
        Server server;
        QString message;
        bool underTrustedRoot; // the certificate, served with its chain, fails alike without a pin
    } cases[] = {
        {"expired", c.expired(), heading + u"certificate has expired (10)：服务器证书已过期"_s, true},
        {"for client use only", made("client only"),
            heading
                + u"unsuitable certificate purpose (26)：证书不可用于服务器（例如只用于客户端，缺少 serverAuth 用途）"_s,
            true},
        {"RSA key of 1024 bits", made("RSA-1024"),
            heading + u"EE certificate key too weak (66)：服务器证书的密钥太短，不够安全（RSA 须至少 2048 位）"_s,
            true},
        {"SHA-1 signature", made("SHA-1"),
            heading + u"CA signature digest algorithm too weak (68)：证书的签名算法太弱（如 SHA-1、MD5），不够安全"_s,
            true},
        {"SHA-1 signature, sent without its issuer", made("SHA-1 alone"),
            heading + u"CA signature digest algorithm too weak (68)：证书的签名算法太弱（如 SHA-1、MD5），不够安全"_s,
            false},
        {"issued by a CA:FALSE certificate", made("CA:FALSE issuer"),
            heading + u"invalid CA certificate (79)：签发这张证书的证书不是 CA 证书（CA:FALSE），无权签发证书"_s, true},
        {"outside the issuer's name constraints", made("outside name constraints"),
            heading + u"permitted subtree violation (47)：证书所列名称超出了签发机构的名称约束（name constraints）"_s,
            true},
        {"for another host", c.otherHost(),
            u"TLS 证书与主机名不符\r\n访问的主机：localhost；证书所列名称：other.example"_s, true},
    };
    for (const auto &k : cases) {
        TlsScriptedServer server(serving(k.server), TlsScriptedServer::answerEach(kOk));
        const FetchResult pinned = fetch(server.url(u"/ok"), httpsOn(QString(), pinOf(k.server)));
        EXPECT_EQ(pinned.outcome, Outcome::Failure) << k.name;
        EXPECT_EQ(pinned.message, k.message) << k.name;
        if (k.underTrustedRoot) {
            EXPECT_EQ(fetch(server.url(u"/ok"), httpsOn(c.caFile())).message, k.message) << k.name;
        }
        EXPECT_TRUE(server.requests().isEmpty()) << k.name;
    }
}

// --- Who refused the handshake, and why ----------------------------------------------------

TEST_F(HttpsPeer, RefusalsNameWhoRefusedAndWhy)
{
    const TestCertificates &c = certificates();
    const auto answerOnce = [](TlsScriptedConnection &connection) {
        if (connection.handshake() && !connection.readRequest().isEmpty())
            connection.send(kOk);
        connection.waitForPeerClose(2000);
    };
    const struct {
        const char *name;
        TlsServerSetup setup;
        TlsScriptedServer::Script script;
        QString message;
    } cases[] = {
        // Our own refusals: OpenSSL's reason, never the alert we sent as the server's.
        {"DH group of 1024 bits",
            {.certificate = made("RSA-2048").certificate, .key = made("RSA-2048").key, .dhParameters = s_weakDh},
            answerOnce,
            u"TLS 握手失败\r\n本程序中止了握手：dh key too small：服务器的 DH 密钥太短，不够安全（须至少 2048 位）"_s},
        {"certificate chain of 150 KB", serving(made("oversized chain")), answerOnce,
            u"TLS 握手失败\r\n本程序中止了握手：excessive message size：服务器发来的握手消息太大（多为超过 100 KB 的证书链）"_s},
        {"renegotiation asked for",
            {.certificate = c.chain().certificate, .key = c.chain().key, .version = TlsServerSetup::Version::Tls12},
            afterHandshake([](TlsScriptedConnection &connection) {
                connection.readRequest();
                connection.renegotiate(5000);
            }),
            u"TLS 连接出错\r\n对方要求重新协商（renegotiation），本程序不做重新协商，对方随即中止了连接（对方的警报：handshake failure）"_s},
        // A server that asks for a client certificate, which this program does not send.
        {"client certificate required, TLS 1.2",
            {.certificate = c.chain().certificate,
                .key = c.chain().key,
                .version = TlsServerSetup::Version::Tls12,
                .clientCertificate = TlsServerSetup::ClientCertificate::Required},
            answerOnce,
            u"TLS 握手失败\r\n服务器要求客户端证书，本程序不发送客户端证书（对方的警报：handshake failure）"_s},
        {"client certificate required, TLS 1.3",
            {.certificate = c.chain().certificate,
                .key = c.chain().key,
                .version = TlsServerSetup::Version::Tls13,
                .clientCertificate = TlsServerSetup::ClientCertificate::Required},
            answerOnce,
            u"TLS 握手失败\r\n服务器要求客户端证书，本程序不发送客户端证书（对方的警报：certificate required）"_s},
        // As a server does that closes at once, with the request unread: the reset ends it.
        {"client certificate asked for, then a reset",
            {.certificate = c.chain().certificate,
                .key = c.chain().key,
                .version = TlsServerSetup::Version::Tls13,
                .clientCertificate = TlsServerSetup::ClientCertificate::Asked},
            afterHandshake([](TlsScriptedConnection &connection) { connection.reset(); }),
            u"TLS 握手失败\r\n服务器要求客户端证书，本程序不发送客户端证书（对方随即断开了连接）"_s},
        // A server that speaks HTTP/2 alone: refused in ALPN, or its frames where a status line belongs.
        {"HTTP/2 only, in ALPN", {.certificate = c.chain().certificate, .key = c.chain().key, .onlyHttp2Alpn = true},
            answerOnce,
            u"TLS 握手失败\r\n服务器只接受 HTTP/2，本程序只用 HTTP/1.1（对方的警报：no application protocol）"_s},
        {"HTTP/2 only, answering with frames", serving(c.chain()),
            afterHandshake([](TlsScriptedConnection &connection) {
                connection.readRequest();
                // SETTINGS (one setting), then GOAWAY with PROTOCOL_ERROR, as such servers do.
                connection.send(QByteArrayView("\x00\x00\x06\x04\x00\x00\x00\x00\x00"
                                               "\x00\x03\x00\x00\x00\x64"
                                               "\x00\x00\x08\x07\x00\x00\x00\x00\x00"
                                               "\x00\x00\x00\x00\x00\x00\x00\x01",
                    32));
                connection.closeNotify();
            }),
            u"TLS 连接出错\r\n服务器只接受 HTTP/2，本程序只用 HTTP/1.1（对方以 HTTP/2 帧回应）"_s},
    };
    for (const auto &k : cases) {
        TlsScriptedServer server(k.setup, k.script);
        const FetchResult result = fetch(server.url(u"/job"), httpsOn(c.caFile()));
        EXPECT_EQ(result.outcome, Outcome::Failure) << k.name;
        EXPECT_EQ(result.message, k.message) << k.name;
    }
}

// --- Answers that end with the close -------------------------------------------------------

// Over TLS as over plain http, a body without length ends with the close, close_notify or not.
// An answer cut short says where; a close before the status line keeps its plain text.
TEST_F(HttpsPeer, AnswersEndedByTheClose)
{
    const struct {
        const char *name;
        QByteArray answer;
        bool closeNotify;
        Outcome outcome;
        QString message;
    } cases[] = {
        {"body to the close without close_notify", "HTTP/1.1 200 OK\r\n\r\nall of it", false, Outcome::Success, {}},
        {"body to the close with close_notify", "HTTP/1.1 200 OK\r\n\r\nall of it", true, Outcome::Success, {}},
        {"counted body cut short with close_notify", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", true,
            Outcome::Failure,
            u"TLS 回应不完整\r\n正文应有 100 字节（Content-Length），只收到 5 字节，对方就发送 close_notify 关闭了连接"_s},
        {"counted body cut short without close_notify", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", false,
            Outcome::Failure,
            u"TLS 回应不完整\r\n正文应有 100 字节（Content-Length），只收到 5 字节，对方就关闭了连接（未发送 close_notify）"_s},
        {"chunked body cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true,
            Outcome::Failure, u"TLS 回应不完整\r\n分块传输的正文还没有收完，对方就发送 close_notify 关闭了连接"_s},
        {"head cut short", "HTTP/1.1 200 OK\r\nContent-Len", false, Outcome::Failure,
            u"TLS 回应不完整\r\n回应头还没有收完，对方就关闭了连接（未发送 close_notify）"_s},
        {"closed before the status line, with close_notify", "", true, Outcome::Failure,
            u"Connection Closed Gracefully."_s},
        {"closed before the status line, without close_notify", "HTTP/1.1 2", false, Outcome::Failure,
            u"Connection Closed Gracefully."_s},
    };
    for (const auto &k : cases) {
        TlsScriptedServer server(
            serving(certificates().chain()), afterHandshake([&k](TlsScriptedConnection &connection) {
                connection.readRequest();
                connection.send(k.answer);
                if (k.closeNotify)
                    connection.closeNotify();
            }));
        const FetchResult result = fetch(server.url(u"/job"), httpsOn(certificates().caFile()));
        EXPECT_EQ(result.outcome, k.outcome) << k.name;
        EXPECT_EQ(result.message, k.message) << k.name;
    }
}

// --- Connections ----------------------------------------------------------------------------

// A kept TLS connection carries the next request while it is idle; one the server has ended
// is replaced before the request, and a request is never sent twice.
TEST_F(HttpsPeer, KeptConnectionsAndRequestsSentOnce)
{
    const QByteArray redirect = httpAnswer("HTTP/1.1 302 Found", {"Location: /2"});
    {
        TlsScriptedServer server(
            serving(certificates().chain()), afterHandshake([&](TlsScriptedConnection &connection) {
                connection.readRequest();
                connection.send(redirect);
                connection.readRequest();
                connection.send(kOk);
                connection.waitForPeerClose(2000);
            }));
        EXPECT_EQ(fetch(server.url(u"/1"), httpsOn(certificates().caFile())).outcome, Outcome::Success);
        EXPECT_EQ(server.connectionCount(), 1);
        EXPECT_EQ(server.requests().size(), 2);
    }
    {
        TlsScriptedServer server(serving(certificates().chain()),
            afterHandshake([&, connections = 0](TlsScriptedConnection &connection) mutable {
                connection.readRequest();
                if (++connections == 1) {
                    connection.sendAndCloseNotify(redirect);
                } else {
                    connection.send(kOk);
                    connection.waitForPeerClose(2000);
                }
            }));
        EXPECT_EQ(fetch(server.url(u"/1"), httpsOn(certificates().caFile())).outcome, Outcome::Success);
        EXPECT_EQ(server.connectionCount(), 2);
        EXPECT_EQ(server.requests().size(), 2);
    }
    {
        TlsScriptedServer server(
            serving(certificates().chain()), afterHandshake([&](TlsScriptedConnection &connection) {
                connection.readRequest();
                connection.send(redirect);
                connection.readRequest(); // and close without answering
            }));
        const FetchResult result = fetch(server.url(u"/1"), httpsOn(certificates().caFile()));
        EXPECT_EQ(result.message, u"Connection Closed Gracefully."_s);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(server.connectionCount(), 1);
        EXPECT_EQ(server.requests().size(), 2);
    }
}

// --- Texts ----------------------------------------------------------------------------------

TEST_F(HttpsPeer, AddressOnlyInTheCommonName)
{
    TlsScriptedServer server(serving(made("IP in CN only")), TlsScriptedServer::answerEach(kOk));
    const FetchResult result = fetch(u"https://127.0.0.1:%1/"_s.arg(server.port()), httpsOn(certificates().caFile()));
    EXPECT_EQ(result.message,
        u"TLS 证书与主机名不符\r\n访问的主机：127.0.0.1；证书所列名称：127.0.0.1：IP 地址只写在证书的 CN "
        u"中不算数，须写在 subjectAltName 中（IP:127.0.0.1）"_s);
}

// The log line names the address the visit started from: a failure after a redirect names the
// server that failed.
TEST_F(HttpsPeer, FailureAfterARedirectNamesTheServer)
{
    TlsScriptedServer secure(serving(certificates().chain()), TlsScriptedServer::answerEach(kOk));
    ScriptedHttpServer plain(ScriptedHttpServer::answerInTurn(
        {httpAnswer("HTTP/1.1 302 Found", {"Location: " + secure.url(u"/in").toUtf8()})}));
    const FetchResult result = fetch(plain.url(u"/start"), httpsOn());
    EXPECT_EQ(result.message,
        u"TLS 证书验证失败（localhost:%1）\r\nunable to get local issuer certificate (20)："
        u"服务器没有发送中间证书，或签发机构不受信任；可在设置中指定额外的 CA 文件"_s.arg(secure.port()));
    // The first address's own failure stays as it was.
    EXPECT_EQ(fetch(secure.url(u"/in"), httpsOn()).message,
        u"TLS 证书验证失败\r\nunable to get local issuer certificate (20)："
        u"服务器没有发送中间证书，或签发机构不受信任；可在设置中指定额外的 CA 文件"_s);
}

} // namespace
