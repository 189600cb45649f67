#include "support/tls_scripted_server.h"

#include <QFile>

#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void failSetup(const std::string &what)
{
    const unsigned long error = ERR_get_error();
    char reason[256] = {};
    ERR_error_string_n(error, reason, sizeof reason);
    ERR_clear_error();
    throw std::runtime_error("TLS test server: " + what + ": " + reason);
}

int selectOnlyHttp2(SSL *, const unsigned char **out, unsigned char *outLength, const unsigned char *offered,
    unsigned int offeredLength, void *)
{
    static const unsigned char kHttp2[] = {2, 'h', '2'};
    unsigned char *selected = nullptr;
    if (SSL_select_next_proto(&selected, outLength, kHttp2, sizeof kHttp2, offered, offeredLength)
        != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

std::shared_ptr<SSL_CTX> makeContext(const TlsServerSetup &setup)
{
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    if (!context)
        failSetup("SSL_CTX_new");
    SSL_CTX *ctx = context.get();
    // Below the system's level, so that weak certificates and groups load and are offered.
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(ctx, 0);
    const QByteArray certificate = QFile::encodeName(setup.certificate);
    const QByteArray key = QFile::encodeName(setup.key);
    if (SSL_CTX_use_certificate_chain_file(ctx, certificate.constData()) != 1)
        failSetup("certificate " + certificate.toStdString());
    if (SSL_CTX_use_PrivateKey_file(ctx, key.constData(), SSL_FILETYPE_PEM) != 1)
        failSetup("key " + key.toStdString());
    int version = 0;
    if (setup.version == TlsServerSetup::Version::Tls12)
        version = TLS1_2_VERSION;
    else if (setup.version == TlsServerSetup::Version::Tls13)
        version = TLS1_3_VERSION;
    if (!setup.dhParameters.isEmpty()) {
        version = TLS1_2_VERSION;
        const QByteArray file = QFile::encodeName(setup.dhParameters);
        BIO *bio = BIO_new_file(file.constData(), "r");
        EVP_PKEY *parameters = bio != nullptr ? PEM_read_bio_Parameters(bio, nullptr) : nullptr;
        BIO_free(bio);
        if (parameters == nullptr || SSL_CTX_set0_tmp_dh_pkey(ctx, parameters) != 1)
            failSetup("DH parameters " + file.toStdString());
        if (SSL_CTX_set_cipher_list(ctx, "kDHE:@SECLEVEL=0") != 1)
            failSetup("DHE ciphers");
    }
    if (version != 0
        && (SSL_CTX_set_min_proto_version(ctx, version) != 1 || SSL_CTX_set_max_proto_version(ctx, version) != 1))
        failSetup("protocol version");
    using ClientCertificate = TlsServerSetup::ClientCertificate;
    if (setup.clientCertificate == ClientCertificate::Asked)
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX *) { return 1; });
    else if (setup.clientCertificate == ClientCertificate::Required)
        SSL_CTX_set_verify(
            ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, [](int, X509_STORE_CTX *) { return 1; });
    if (setup.onlyHttp2Alpn)
        SSL_CTX_set_alpn_select_cb(ctx, selectOnlyHttp2, nullptr);
    return context;
}

} // namespace

TlsScriptedConnection::TlsScriptedConnection(ScriptedConnection &tcp, ssl_ctx_st *context)
    : m_tcp(tcp), m_ssl(SSL_new(context))
{
    if (m_ssl == nullptr || SSL_set_fd(m_ssl, tcp.fd()) != 1)
        failSetup("SSL_new");
}

TlsScriptedConnection::~TlsScriptedConnection()
{
    SSL_free(m_ssl);
    ERR_clear_error();
}

int TlsScriptedConnection::drive(const std::function<int()> &call, int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        ERR_clear_error();
        const int result = call();
        if (result > 0)
            return result;
        const int error = SSL_get_error(m_ssl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            return result < 0 ? result : -1;
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0
            || !m_tcp.waitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, static_cast<int>(left.count())))
            return 0;
    }
}

bool TlsScriptedConnection::handshake(int waitMs)
{
    return drive([this] { return SSL_accept(m_ssl); }, waitMs) == 1;
}

QByteArray TlsScriptedConnection::readRequest(int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const qsizetype end = m_pending.indexOf("\r\n\r\n");
        if (end >= 0) {
            QByteArray request = m_pending.left(end + 4);
            m_pending.remove(0, end + 4);
            m_tcp.recordRequest(request);
            return request;
        }
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        char buffer[4096];
        const int received
            = left.count() > 0 ? drive([&] { return SSL_read(m_ssl, buffer, sizeof buffer); }, int(left.count())) : 0;
        if (received <= 0)
            return QByteArray();
        m_pending.append(buffer, received);
    }
}

void TlsScriptedConnection::send(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const int chunk = static_cast<int>(std::min<qsizetype>(bytes.size(), 1 << 20));
        const int sent = drive([&] { return SSL_write(m_ssl, bytes.data(), chunk); }, kDefaultWaitMs);
        if (sent <= 0)
            return;
        bytes = bytes.sliced(sent);
    }
}

void TlsScriptedConnection::closeNotify()
{
    ERR_clear_error();
    SSL_shutdown(m_ssl);
    ERR_clear_error();
}

void TlsScriptedConnection::sendAndCloseNotify(QByteArrayView bytes)
{
    // Corked, the records wait in the send queue until the cork is taken out.
    const int fd = SSL_get_fd(m_ssl);
    int on = 1;
    if (fd >= 0)
        ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    send(bytes);
    closeNotify();
    on = 0;
    if (fd >= 0)
        ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

void TlsScriptedConnection::renegotiate(int waitMs)
{
    if (SSL_renegotiate(m_ssl) != 1)
        return;
    // The hello request goes out; the client's answer comes with the reads that follow.
    drive([this] { return SSL_do_handshake(m_ssl); }, waitMs);
    waitForPeerClose(waitMs);
}

bool TlsScriptedConnection::waitForPeerClose(int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        char buffer[4096];
        ERR_clear_error();
        const int received = SSL_read(m_ssl, buffer, sizeof buffer);
        if (received > 0)
            continue;
        const int error = SSL_get_error(m_ssl, received);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (!m_tcp.waitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, static_cast<int>(left.count())))
                return false;
            continue;
        }
        if (error == SSL_ERROR_ZERO_RETURN)
            return true;
        // TLS has failed; what the peer still sends is read as it comes.
        return m_tcp.waitForPeerClose(static_cast<int>(left.count()));
    }
}

void TlsScriptedConnection::reset()
{
    m_tcp.reset();
}

TlsScriptedServer::TlsScriptedServer(const TlsServerSetup &setup, Script script) : m_context(makeContext(setup))
{
    m_tcp = std::make_unique<ScriptedHttpServer>(
        [context = m_context, script = std::move(script)](ScriptedConnection &tcp) {
            // OpenSSL's socket BIO writes with write(): to a client that has gone, that raises
            // SIGPIPE, which here stays pending on the server's thread instead of ending the test.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            TlsScriptedConnection connection(tcp, context.get());
            script(connection);
        });
}

TlsScriptedServer::~TlsScriptedServer() = default;

QString TlsScriptedServer::url(QStringView pathAndQuery) const
{
    return u"https://localhost:%1"_s.arg(port()) + pathAndQuery.toString();
}

TlsScriptedServer::Script TlsScriptedServer::answerEach(QByteArray answer)
{
    return [answer = std::move(answer)](TlsScriptedConnection &connection) {
        if (!connection.handshake())
            return;
        while (!connection.readRequest().isEmpty()) {
            connection.send(answer);
            if (answerAsksToClose(answer)) {
                connection.closeNotify();
                return;
            }
        }
    };
}
