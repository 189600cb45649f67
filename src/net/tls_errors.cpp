#include "net/tls_errors.h"

#include "net/openssl_library.h"

using namespace Qt::StringLiterals;

namespace {

QString headingOf(TlsFailure failure)
{
    switch (failure) {
    case TlsFailure::HandshakeFailed:
        return u"TLS 握手失败"_s;
    case TlsFailure::CertificateNotTrusted:
        return u"TLS 证书验证失败"_s;
    case TlsFailure::HostNameMismatch:
        return u"TLS 证书与主机名不符"_s;
    case TlsFailure::ProtocolVersionRefused:
        return u"TLS 协议版本被拒"_s;
    case TlsFailure::ConnectionFailed:
        return u"TLS 连接出错"_s;
    case TlsFailure::ExtraCaFileUnreadable:
        return u"TLS 额外 CA 文件无法读取"_s;
    case TlsFailure::LibraryMissing:
        return u"TLS 无法使用"_s;
    }
    return QString();
}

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
    default:
        return QString();
    }
}

} // namespace

QString tlsFailureMessage(TlsFailure failure, const QString &detail)
{
    return headingOf(failure) + u"\r\n"_s + detail;
}

QString certificateProblemText(int x509Error)
{
    const QString reason = QString::fromUtf8(openSsl().X509_verify_cert_error_string(x509Error)) + u" ("_s
        + QString::number(x509Error) + u')';
    const QString hint = hintFor(x509Error);
    return hint.isEmpty() ? reason : reason + u"："_s + hint;
}
