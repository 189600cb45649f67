#include "net/tls_errors.h"

#include "core/peer_text.h"
#include "net/openssl_library.h"

using namespace Qt::StringLiterals;

namespace {

QString headingOf(TlsFailure failure)
{
    switch (failure) {
    case TlsFailure::HandshakeFailed:
        return u"TLS 握手失败"_s;
    case TlsFailure::HandshakeTimedOut:
        return u"TLS 握手超时"_s;
    case TlsFailure::CertificateNotTrusted:
        return u"TLS 证书验证失败"_s;
    case TlsFailure::HostNameMismatch:
        return u"TLS 证书与主机名不符"_s;
    case TlsFailure::ProtocolVersionRefused:
        return u"TLS 协议版本被拒"_s;
    case TlsFailure::ConnectionFailed:
        return u"TLS 连接出错"_s;
    case TlsFailure::AnswerCutShort:
        return u"TLS 回应不完整"_s;
    case TlsFailure::ExtraCaFileUnreadable:
        return u"TLS 额外 CA 文件无法读取"_s;
    case TlsFailure::LibraryMissing:
        return u"TLS 无法使用"_s;
    }
    return QString();
}

const char16_t kKeyTooWeak[] = u"密钥太短，不够安全（RSA 须至少 2048 位）";
const char16_t kDigestTooWeak[] = u"证书的签名算法太弱（如 SHA-1、MD5），不够安全";

QString hintFor(int x509Error)
{
    switch (x509Error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return u"服务器用的是自签名证书；可把它的 SHA-256 指纹加入固定指纹"_s;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return u"服务器没有发送中间证书，或签发机构不受信任；可在设置中指定额外的 CA 文件"_s;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return u"证书链的根证书不受信任；可在设置中指定额外的 CA 文件"_s;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return u"服务器证书已过期"_s;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return u"服务器证书尚未生效（也请检查本机时钟）"_s;
    case X509_V_ERR_INVALID_CA:
        return u"签发这张证书的证书不是 CA 证书（CA:FALSE），无权签发证书"_s;
    case X509_V_ERR_INVALID_PURPOSE:
        return u"证书不可用于服务器（例如只用于客户端，缺少 serverAuth 用途）"_s;
    case X509_V_ERR_EE_KEY_TOO_SMALL:
        return u"服务器证书的"_s + QString::fromUtf16(kKeyTooWeak);
    case X509_V_ERR_CA_KEY_TOO_SMALL:
        return u"签发机构证书的"_s + QString::fromUtf16(kKeyTooWeak);
    case X509_V_ERR_CA_MD_TOO_WEAK:
        return QString::fromUtf16(kDigestTooWeak);
    case X509_V_ERR_PERMITTED_VIOLATION:
    case X509_V_ERR_EXCLUDED_VIOLATION:
        return u"证书所列名称超出了签发机构的名称约束（name constraints）"_s;
    default:
        return QString();
    }
}

} // namespace

QString tlsFailureMessage(TlsFailure failure, const QString &detail, const QString &server)
{
    const QString heading = server.isEmpty() ? headingOf(failure) : headingOf(failure) + u'（' + server + u'）';
    return heading + u"\r\n"_s + detail;
}

TlsError::TlsError(TlsFailure failure, const QString &detail)
    : AppError(tlsFailureMessage(failure, detail)), m_failure(failure), m_detail(detail)
{
}

QString certificateProblemText(int x509Error)
{
    const QString reason = QString::fromUtf8(openSsl().X509_verify_cert_error_string(x509Error)) + u" ("_s
        + QString::number(x509Error) + u')';
    const QString hint = hintFor(x509Error);
    return hint.isEmpty() ? reason : reason + u"："_s + hint;
}

QString alertName(int alert)
{
    // Alerts of TLS 1.3 that OpenSSL 3.0 calls "unknown".
    switch (alert) {
    case 109:
        return u"missing extension"_s;
    case 116:
        return u"certificate required"_s;
    default:
        // OpenSSL's name for the number the peer sent, shown as any text of the peer's.
        return shownPeerText(QByteArrayView(openSsl().SSL_alert_desc_string_long(alert)));
    }
}

QString ownRefusalText(const QString &stage, const QString &reason, int reasonCode)
{
    QString hint;
    switch (reasonCode) {
    case SSL_R_DH_KEY_TOO_SMALL:
        hint = u"服务器的 DH 密钥太短，不够安全（须至少 2048 位）"_s;
        break;
    case SSL_R_EXCESSIVE_MESSAGE_SIZE:
        hint = u"服务器发来的握手消息太大（多为超过 100 KB 的证书链）"_s;
        break;
    case SSL_R_EE_KEY_TOO_SMALL:
        hint = u"服务器证书的"_s + QString::fromUtf16(kKeyTooWeak);
        break;
    case SSL_R_CA_KEY_TOO_SMALL:
        hint = u"签发机构证书的"_s + QString::fromUtf16(kKeyTooWeak);
        break;
    case SSL_R_CA_MD_TOO_WEAK:
        hint = QString::fromUtf16(kDigestTooWeak);
        break;
    default:
        break;
    }
    QString text = u"本程序中止了"_s + stage + u"："_s + (reason.isEmpty() ? u"unknown error"_s : reason);
    return hint.isEmpty() ? text : text + u"："_s + hint;
}

QString answerCutShortText(const AnswerParser &parser, bool closeNotify)
{
    QString where;
    switch (parser.cut()) {
    case AnswerParser::Cut::BeforeStatusLine:
    case AnswerParser::Cut::InHead:
        where = u"回应头还没有收完"_s;
        break;
    case AnswerParser::Cut::InCountedBody:
        where = u"正文应有 %1 字节（Content-Length），只收到 %2 字节"_s.arg(parser.contentLength())
                    .arg(parser.contentLength() - parser.bodyMissing());
        break;
    case AnswerParser::Cut::InChunkedBody:
        where = u"分块传输的正文还没有收完"_s;
        break;
    }
    return where
        + (closeNotify ? u"，对方就发送 close_notify 关闭了连接"_s : u"，对方就关闭了连接（未发送 close_notify）"_s);
}

QString http2OnlyText()
{
    return u"服务器只接受 HTTP/2，本程序只用 HTTP/1.1"_s;
}
