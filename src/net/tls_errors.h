#pragma once

#include "core/app_error.h"
#include "net/answer_parser.h"

#include <QString>

// The messages an https visit fails with, in the form of the socket errors: what failed, CR LF,
// the cause an operator can act on (OpenSSL's own words where it has them).
enum class TlsFailure {
    HandshakeFailed, // the peer's alert, our own refusal, a close in the middle, bytes that are no TLS
    HandshakeTimedOut, // connected, but the handshake did not end within the connect time-out
    CertificateNotTrusted, // the certificate does not verify (a pin excuses only a missing trust path)
    HostNameMismatch, // the certificate is not for the host of the address
    ProtocolVersionRefused, // no TLS 1.2 or newer on the peer
    ConnectionFailed, // a TLS error after the handshake
    AnswerCutShort, // the peer closed after the status line, before the answer's end
    ExtraCaFileUnreadable, // the extra CA file of the settings
    LibraryMissing, // OpenSSL's libssl.so.3, loaded at the first https visit
};

// The message; with server ("host:port"), the heading names it: "TLS 证书验证失败（localhost:8443）".
QString tlsFailureMessage(TlsFailure failure, const QString &detail, const QString &server = QString());

// A failure with one server of an https visit. Its message names no server; a client whose
// request went to another server than the address shows (after a redirect) names the one that
// failed with messageAt().
class TlsError : public AppError {
public:
    TlsError(TlsFailure failure, const QString &detail);
    QString messageAt(const QString &server) const { return tlsFailureMessage(m_failure, m_detail, server); }

private:
    TlsFailure m_failure;
    QString m_detail;
};

// The detail of a certificate that does not verify: OpenSSL's reason and code, and for the
// usual cases what to do about it.
QString certificateProblemText(int x509Error);

// What an alert is called: OpenSSL's name ("handshake failure"), or the RFC's where OpenSSL has
// none.
QString alertName(int alert);

// The detail of a refusal of our own: OpenSSL's reason, and for the usual cases what it means.
// stage: "握手" or "连接".
QString ownRefusalText(const QString &stage, const QString &reason, int reasonCode);

// The detail of an answer the peer closed on after its status line, before its end (what
// parser.finish() failed): where it was cut, and whether the close came with close_notify.
QString answerCutShortText(const AnswerParser &parser, bool closeNotify);

// The one phrase for a server that speaks HTTP/2 only.
QString http2OnlyText();
