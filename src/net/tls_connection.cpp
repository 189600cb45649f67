#include "net/tls_connection.h"

#include "core/app_error.h"
#include "core/peer_text.h"
#include "net/cancel_signal.h"
#include "net/http_request.h"
#include "net/https_options.h"
#include "net/net_errors.h"
#include "net/openssl_library.h"
#include "net/tls_context.h"
#include "net/tls_errors.h"

#include <QList>
#include <QStringList>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/socket.h>

using namespace Qt::StringLiterals;

// What the callbacks of OpenSSL and this connection share.
struct TlsConnection::State {
    int fd = -1;
    QString host; // as the address writes it
    int socketErrno = 0; // of the last failed send or recv
    bool lastReadFilled = false; // the last recv filled what OpenSSL asked for: more may wait
    bool endOfFile = false; // the peer closed its side of the TCP connection
    QList<QByteArray> pinnedSha256;
    int verifyError = X509_V_OK; // the first error that ended the certificate check
    QStringList certificateNames; // of the peer's certificate, for a name mismatch
    bool ipOnlyInCommonName = false; // the address is a number that the certificate names in its CN alone
    int alert = -1; // the first alert the peer sent, close_notify apart
    int sentAlert = -1; // the first alert we sent, close_notify apart
    bool closeNotifyReceived = false;
    bool certificateRequested = false; // the server asked for a client certificate
};

namespace {

constexpr int kMaxNamesShown = 10;
constexpr char16_t kNoClientCertificate[] = u"服务器要求客户端证书，本程序不发送客户端证书";

// --- The socket under OpenSSL: send without SIGPIPE, errno kept for the message ------------

int socketWrite(BIO *bio, const char *data, int size)
{
    const OpenSslLibrary &openssl = openSsl();
    auto *state = static_cast<TlsConnection::State *>(openssl.BIO_get_data(bio));
    openssl.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    for (;;) {
        const ssize_t sent = ::send(state->fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (sent >= 0)
            return static_cast<int>(sent);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            openssl.BIO_set_flags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
        else
            state->socketErrno = errno;
        return -1;
    }
}

int socketRead(BIO *bio, char *data, int size)
{
    const OpenSslLibrary &openssl = openSsl();
    auto *state = static_cast<TlsConnection::State *>(openssl.BIO_get_data(bio));
    openssl.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    for (;;) {
        const ssize_t received = ::recv(state->fd, data, static_cast<size_t>(size), 0);
        if (received >= 0) {
            state->lastReadFilled = received == size;
            state->endOfFile = received == 0 && size > 0;
            return static_cast<int>(received);
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            openssl.BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
        else
            state->socketErrno = errno;
        return -1;
    }
}

// OpenSSL asks BIO_CTRL_EOF when a read returned nothing: the answer tells a close (which
// SSL_OP_IGNORE_UNEXPECTED_EOF then takes as the end of the data) from a failed system call.
long socketControl(BIO *bio, int command, long, void *)
{
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return static_cast<TlsConnection::State *>(openSsl().BIO_get_data(bio))->endOfFile ? 1 : 0;
    default:
        return 0;
    }
}

int socketCreate(BIO *bio)
{
    const OpenSslLibrary &openssl = openSsl();
    openssl.BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD *socketMethod()
{
    static BIO_METHOD *const method = [] {
        const OpenSslLibrary &openssl = openSsl();
        BIO_METHOD *made = openssl.BIO_meth_new(openssl.BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "chengyu socket");
        openssl.BIO_meth_set_write(made, socketWrite);
        openssl.BIO_meth_set_read(made, socketRead);
        openssl.BIO_meth_set_ctrl(made, socketControl);
        openssl.BIO_meth_set_create(made, socketCreate);
        return made;
    }();
    return method;
}

// --- Certificate checks -------------------------------------------------------------------

// Text from a certificate, which the peer chose.
QString shownText(const unsigned char *data, int length)
{
    return shownPeerText(QByteArrayView(reinterpret_cast<const char *>(data), length));
}

QStringList altNamesOf(X509 *certificate)
{
    const OpenSslLibrary &openssl = openSsl();
    QStringList names;
    auto *altNames
        = static_cast<GENERAL_NAMES *>(openssl.X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; i < openssl.OPENSSL_sk_num(ossl_check_const_GENERAL_NAME_sk_type(altNames)); ++i) {
        const auto *name = static_cast<const GENERAL_NAME *>(
            openssl.OPENSSL_sk_value(ossl_check_const_GENERAL_NAME_sk_type(altNames), i));
        if (name->type == GEN_DNS) {
            names.append(
                shownText(openssl.ASN1_STRING_get0_data(name->d.dNSName), openssl.ASN1_STRING_length(name->d.dNSName)));
        } else if (name->type == GEN_IPADD) {
            const int length = openssl.ASN1_STRING_length(name->d.iPAddress);
            char text[INET6_ADDRSTRLEN] = {};
            const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : -1;
            if (family > 0 && ::inet_ntop(family, openssl.ASN1_STRING_get0_data(name->d.iPAddress), text, sizeof text))
                names.append(QString::fromLatin1(text));
        }
    }
    openssl.GENERAL_NAMES_free(altNames);
    return names;
}

QString commonNameOf(X509 *certificate)
{
    const OpenSslLibrary &openssl = openSsl();
    X509_NAME *subject = openssl.X509_get_subject_name(certificate);
    const int index = openssl.X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0)
        return QString();
    const ASN1_STRING *common = openssl.X509_NAME_ENTRY_get_data(openssl.X509_NAME_get_entry(subject, index));
    return shownText(openssl.ASN1_STRING_get0_data(common), openssl.ASN1_STRING_length(common));
}

// The names to show for a certificate that is not for the host: its alternative names, or
// without them the subject's common name.
QStringList namesOf(X509 *certificate)
{
    QStringList names = altNamesOf(certificate);
    if (names.isEmpty()) {
        const QString common = commonNameOf(certificate);
        if (!common.isEmpty())
            names.append(common);
    }
    if (names.size() > kMaxNamesShown) {
        names.resize(kMaxNamesShown);
        names.append(u"…"_s);
    }
    return names;
}

bool isPinned(X509 *certificate, const QList<QByteArray> &pins)
{
    const OpenSslLibrary &openssl = openSsl();
    if (pins.isEmpty() || certificate == nullptr)
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (openssl.X509_digest(certificate, openssl.EVP_sha256(), digest, &length) != 1)
        return false;
    const QByteArray sha256(reinterpret_cast<const char *>(digest), static_cast<qsizetype>(length));
    return pins.contains(sha256);
}

// The errors of a chain that reaches no trusted root, and only these, are what a pin stands in
// for: the issuer is unknown or untrusted, or the certificate signs itself.
bool isTrustPathError(int error)
{
    switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return true;
    default:
        return false;
    }
}

// Whether a certificate's signature is as strong as the security level asks (80, 112, 128, 192,
// 256 bits for levels 1 to 5), as OpenSSL checks every signature below a trusted certificate.
bool signatureStrongEnough(const SSL *ssl, X509 *certificate)
{
    static constexpr int kBitsOfLevel[] = {0, 80, 112, 128, 192, 256};
    const OpenSslLibrary &openssl = openSsl();
    const int level = std::clamp(openssl.SSL_get_security_level(ssl), 0, 5);
    int bits = -1;
    if (openssl.X509_get_signature_info(certificate, nullptr, nullptr, &bits, nullptr) != 1)
        return level == 0;
    return bits >= kBitsOfLevel[level];
}

// OpenSSL's verdict on each step of the chain. A pinned certificate is accepted without a trust
// path, as if its chain ended at a trusted root; every other check stays, so its dates, purpose,
// key and signature strength, CA flags and name constraints count as for any certificate, and
// the host name must match. The first error that is not forgiven is kept for the message.
int verifyStep(int ok, X509_STORE_CTX *store)
{
    const OpenSslLibrary &openssl = openSsl();
    if (ok == 1)
        return 1;
    auto *ssl
        = static_cast<SSL *>(openssl.X509_STORE_CTX_get_ex_data(store, openssl.SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto *state = ssl != nullptr ? static_cast<TlsConnection::State *>(openssl.SSL_get_ex_data(ssl, 0)) : nullptr;
    if (state == nullptr)
        return 0;
    int error = openssl.X509_STORE_CTX_get_error(store);
    X509 *leaf = openssl.X509_STORE_CTX_get0_cert(store);
    if (isTrustPathError(error) && isPinned(leaf, state->pinnedSha256)) {
        // The top of a chain whose issuer is missing: the pin stands for that issuer, below
        // which a signature must be strong enough. A certificate that signs itself is its own
        // root, whose signature no check looks at.
        const bool signsItself
            = error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
        X509 *top = openssl.X509_STORE_CTX_get_current_cert(store);
        if (signsItself || top == nullptr || signatureStrongEnough(ssl, top))
            return 1;
        error = X509_V_ERR_CA_MD_TOO_WEAK;
    }
    if (state->verifyError == X509_V_OK) {
        state->verifyError = error;
        if (error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH) {
            state->certificateNames = namesOf(leaf);
            // Addresses are matched against IP entries of subjectAltName only, never the CN.
            state->ipOnlyInCommonName = error == X509_V_ERR_IP_ADDRESS_MISMATCH && commonNameOf(leaf) == state->host
                && !altNamesOf(leaf).contains(state->host);
        }
    }
    return 0;
}

// Alerts in both directions, kept apart: the peer's tell its side, ours are our refusals.
void noteAlert(const SSL *ssl, int where, int value)
{
    const OpenSslLibrary &openssl = openSsl();
    if ((where & SSL_CB_ALERT) == 0)
        return;
    auto *state = static_cast<TlsConnection::State *>(openssl.SSL_get_ex_data(ssl, 0));
    if (state == nullptr)
        return;
    const int description = value & 0xff;
    const bool received = (where & SSL_CB_READ) != 0;
    if (description == SSL_AD_CLOSE_NOTIFY) {
        state->closeNotifyReceived = state->closeNotifyReceived || received;
        return;
    }
    int &kept = received ? state->alert : state->sentAlert;
    if (kept < 0)
        kept = description;
}

// Called when the server asks for a client certificate; this program has none to send.
int noteCertificateRequest(SSL *ssl, void *)
{
    auto *state = static_cast<TlsConnection::State *>(openSsl().SSL_get_ex_data(ssl, 0));
    if (state != nullptr)
        state->certificateRequested = true;
    return 1;
}

// The reason of the last error OpenSSL queued, in its words; its code in reasonCode.
QString lastOpenSslReason(int &reasonCode)
{
    const OpenSslLibrary &openssl = openSsl();
    const unsigned long error = openssl.ERR_peek_last_error();
    reasonCode = ERR_GET_REASON(error);
    const char *reason = openssl.ERR_reason_error_string(error);
    openssl.ERR_clear_error();
    return reason != nullptr ? QString::fromUtf8(reason) : QString();
}

QString alertText(int alert)
{
    return u"对方的警报："_s + alertName(alert);
}

// The failure for an alert the peer sent, with what it means where that is known.
TlsError peerAlertFailure(const TlsConnection::State &state, TlsFailure failure)
{
    const int alert = state.alert;
    const QString said = u"（"_s + alertText(alert) + u'）';
    if (alert == SSL_AD_PROTOCOL_VERSION)
        return TlsError(TlsFailure::ProtocolVersionRefused, alertText(alert));
    if (state.certificateRequested
        && (alert == SSL_AD_HANDSHAKE_FAILURE || alert == SSL_AD_BAD_CERTIFICATE
            || alert == SSL_AD_CERTIFICATE_REQUIRED))
        return TlsError(TlsFailure::HandshakeFailed, QString::fromUtf16(kNoClientCertificate) + said);
    if (alert == SSL_AD_NO_APPLICATION_PROTOCOL)
        return TlsError(TlsFailure::HandshakeFailed, http2OnlyText() + said);
    if (state.sentAlert == SSL_AD_NO_RENEGOTIATION)
        return TlsError(failure, u"对方要求重新协商（renegotiation），本程序不做重新协商，对方随即中止了连接"_s + said);
    return TlsError(failure, alertText(alert));
}

} // namespace

TlsConnection::TlsConnection(in_addr address, quint16 port, const QString &host, const HttpsOptions &options,
    Deadline connectDeadline, const CancelSignal *cancel)
    : m_context(tlsContextFor(options.extraCaFile)),
      m_tcp(address, port, connectDeadline, cancel),
      m_cancel(cancel),
      m_host(host),
      m_state(std::make_unique<State>())
{
    const OpenSslLibrary &openssl = openSsl();
    m_state->fd = m_tcp.fd();
    m_state->host = host;
    m_state->pinnedSha256 = options.pinnedSha256;
    m_ssl = openssl.SSL_new(m_context.get());
    BIO *bio = m_ssl != nullptr ? openssl.BIO_new(socketMethod()) : nullptr;
    if (bio == nullptr) {
        openssl.SSL_free(m_ssl);
        m_ssl = nullptr;
        throw TlsError(TlsFailure::HandshakeFailed, u"OpenSSL: out of memory"_s);
    }
    openssl.BIO_set_data(bio, m_state.get());
    openssl.SSL_set_bio(m_ssl, bio, bio);
    openssl.SSL_set_ex_data(m_ssl, 0, m_state.get()); // SSL_set_app_data without its cast
    openssl.SSL_set_verify(m_ssl, SSL_VERIFY_PEER, verifyStep);
    openssl.SSL_set_info_callback(m_ssl, noteAlert);
    openssl.SSL_set_cert_cb(m_ssl, noteCertificateRequest, nullptr);
    const QByteArray name = toSevenBitText(host);
    X509_VERIFY_PARAM *checks = openssl.SSL_get0_param(m_ssl);
    in_addr numeric {};
    if (::inet_pton(AF_INET, name.constData(), &numeric) == 1) {
        // An address written as a number is checked against the certificate's IP addresses
        // and, as the TLS rules say, not named in the handshake.
        openssl.X509_VERIFY_PARAM_set1_ip_asc(checks, name.constData());
    } else {
        openssl.X509_VERIFY_PARAM_set_hostflags(checks, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        openssl.X509_VERIFY_PARAM_set1_host(checks, name.constData(), static_cast<size_t>(name.size()));
        // SNI (SSL_set_tlsext_host_name, spelled out: the macro's cast breaks the build's warnings).
        openssl.SSL_ctrl(
            m_ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char *>(name.constData()));
    }
    try {
        handshake(connectDeadline);
    } catch (...) {
        openssl.SSL_free(m_ssl);
        m_ssl = nullptr;
        throw;
    }
    m_established = true;
}

TlsConnection::~TlsConnection()
{
    const OpenSslLibrary &openssl = openSsl();
    if (m_ssl == nullptr)
        return;
    // close_notify, once and without waiting: the socket closes right after.
    if (m_established && m_state->socketErrno == 0) {
        openssl.ERR_clear_error();
        openssl.SSL_shutdown(m_ssl);
        openssl.ERR_clear_error();
    }
    openssl.SSL_free(m_ssl);
}

bool TlsConnection::waitFor(short events, Deadline deadline)
{
    for (;;) {
        const int timeout = millisecondsUntil(deadline);
        if (waitForEvents(m_state->fd, events, timeout, m_cancel) != 0)
            return true;
        if (timeout == 0)
            return false;
    }
}

void TlsConnection::handshake(Deadline deadline)
{
    const OpenSslLibrary &openssl = openSsl();
    for (;;) {
        openssl.ERR_clear_error();
        const int done = openssl.SSL_connect(m_ssl);
        if (done == 1)
            return;
        const int error = openssl.SSL_get_error(m_ssl, done);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            failHandshake(error);
        if (!waitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
            throw TlsError(TlsFailure::HandshakeTimedOut, u"已建立 TCP 连接，但对方没有在连接时限内完成 TLS 握手"_s);
    }
}

void TlsConnection::failHandshake(int sslError)
{
    const OpenSslLibrary &openssl = openSsl();
    const State &state = *m_state;
    if (state.verifyError == X509_V_ERR_HOSTNAME_MISMATCH || state.verifyError == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        openssl.ERR_clear_error();
        const QString names = state.certificateNames.isEmpty() ? u"（无）"_s : state.certificateNames.join(u"、"_s);
        QString detail = u"访问的主机：%1；证书所列名称：%2"_s.arg(m_host, names);
        if (state.ipOnlyInCommonName)
            detail += u"：IP 地址只写在证书的 CN 中不算数，须写在 subjectAltName 中（IP:%1）"_s.arg(m_host);
        throw TlsError(TlsFailure::HostNameMismatch, detail);
    }
    if (state.verifyError != X509_V_OK) {
        openssl.ERR_clear_error();
        throw TlsError(TlsFailure::CertificateNotTrusted, certificateProblemText(state.verifyError));
    }
    if (state.socketErrno != 0) {
        openssl.ERR_clear_error();
        failWithSocketErrno(state.socketErrno);
    }
    int reasonCode = 0;
    const QString reason = lastOpenSslReason(reasonCode);
    if (state.alert >= 0)
        throw peerAlertFailure(state, TlsFailure::HandshakeFailed);
    if (reasonCode == SSL_R_UNSUPPORTED_PROTOCOL || reasonCode == SSL_R_NO_PROTOCOLS_AVAILABLE
        || reasonCode == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION)
        throw TlsError(TlsFailure::ProtocolVersionRefused, reason + u"：对方不支持 TLS 1.2 或更新的版本"_s);
    if (state.sentAlert >= 0)
        throw TlsError(TlsFailure::HandshakeFailed, ownRefusalText(u"握手"_s, reason, reasonCode));
    if (reasonCode == SSL_R_UNEXPECTED_EOF_WHILE_READING || sslError == SSL_ERROR_ZERO_RETURN
        || (sslError == SSL_ERROR_SYSCALL && reason.isEmpty()))
        throw TlsError(TlsFailure::HandshakeFailed, u"对方在握手中关闭了连接"_s);
    throw TlsError(TlsFailure::HandshakeFailed, reason.isEmpty() ? u"unknown error"_s : reason);
}

void TlsConnection::failAfterHandshake(int sslError)
{
    const OpenSslLibrary &openssl = openSsl();
    const State &state = *m_state;
    if (state.socketErrno != 0) {
        openssl.ERR_clear_error();
        // In TLS 1.3 the server judges the client's certificate after the client's handshake
        // is done; one that ends the connection then, before any answer, refused us for it.
        const bool reset = state.socketErrno == ECONNRESET || state.socketErrno == EPIPE;
        if (reset && state.certificateRequested && !m_dataReceived)
            throw TlsError(
                TlsFailure::HandshakeFailed, QString::fromUtf16(kNoClientCertificate) + u"（对方随即断开了连接）"_s);
        failWithSocketErrno(state.socketErrno);
    }
    int reasonCode = 0;
    const QString reason = lastOpenSslReason(reasonCode);
    if (state.alert >= 0)
        throw peerAlertFailure(state, TlsFailure::ConnectionFailed);
    if (state.sentAlert >= 0)
        throw TlsError(TlsFailure::ConnectionFailed, ownRefusalText(u"连接"_s, reason, reasonCode));
    // A close without close_notify ends the data (SSL_OP_IGNORE_UNEXPECTED_EOF), so what is
    // left here is no reset: the socket's own errors came above.
    if (sslError == SSL_ERROR_SYSCALL && reason.isEmpty())
        throw TlsError(TlsFailure::ConnectionFailed, u"连接意外中断"_s);
    throw TlsError(TlsFailure::ConnectionFailed, reason.isEmpty() ? u"unknown error"_s : reason);
}

void TlsConnection::send(QByteArrayView bytes, Deadline deadline)
{
    const OpenSslLibrary &openssl = openSsl();
    while (!bytes.isEmpty()) {
        openssl.ERR_clear_error();
        const int chunk = static_cast<int>(std::min<qsizetype>(bytes.size(), INT_MAX));
        const int sent = openssl.SSL_write(m_ssl, bytes.data(), chunk);
        if (sent > 0) {
            bytes = bytes.sliced(sent);
            continue;
        }
        const int error = openssl.SSL_get_error(m_ssl, sent);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            failAfterHandshake(error);
        if (!waitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
            failWithSocketErrno(ETIMEDOUT);
    }
}

qsizetype TlsConnection::receive(char *buffer, qsizetype size, Deadline deadline)
{
    const OpenSslLibrary &openssl = openSsl();
    // Records already read from the socket, or a read that filled OpenSSL's buffer: try at
    // once instead of polling first.
    bool tryFirst = m_mayHaveMore || openssl.SSL_has_pending(m_ssl) == 1;
    short waitEvents = POLLIN;
    for (;;) {
        if (m_cancel != nullptr && m_cancel->isCancelled())
            throw FetchCancelled();
        if (!tryFirst && !waitFor(waitEvents, deadline))
            throw AppError(netFailureMessage(NetFailure::ReadTimedOut));
        tryFirst = false;
        openssl.ERR_clear_error();
        m_state->lastReadFilled = false;
        const int received = openssl.SSL_read(m_ssl, buffer, static_cast<int>(std::min<qsizetype>(size, INT_MAX)));
        if (received > 0) {
            m_dataReceived = true;
            m_mayHaveMore = m_state->lastReadFilled || openssl.SSL_has_pending(m_ssl) == 1;
            return received;
        }
        const int error = openssl.SSL_get_error(m_ssl, received);
        switch (error) {
        case SSL_ERROR_WANT_READ:
            waitEvents = POLLIN;
            continue;
        case SSL_ERROR_WANT_WRITE:
            waitEvents = POLLOUT;
            continue;
        case SSL_ERROR_ZERO_RETURN:
            m_mayHaveMore = false;
            return 0;
        default:
            m_mayHaveMore = false;
            failAfterHandshake(error);
        }
    }
}

bool TlsConnection::idle() const
{
    return !m_mayHaveMore && openSsl().SSL_has_pending(m_ssl) == 0 && socketIdle(m_state->fd);
}

bool TlsConnection::peerSentCloseNotify() const
{
    return m_state->closeNotifyReceived;
}
