#pragma once

#include <QString>

// The messages an https visit fails with, in the form of the socket errors: what failed, CR LF,
// the cause an operator can act on (OpenSSL's own words where it has them).
enum class TlsFailure {
    HandshakeFailed, // the peer's alert, a close in the middle, bytes that are no TLS
    CertificateNotTrusted, // the chain does not verify and the certificate is not pinned
    HostNameMismatch, // the certificate is not for the host of the address
    ProtocolVersionRefused, // no TLS 1.2 or newer on the peer
    ConnectionFailed, // a TLS error after the handshake
    ExtraCaFileUnreadable, // the extra CA file of the settings
    LibraryMissing, // OpenSSL's libssl.so.3, loaded at the first https visit
};

QString tlsFailureMessage(TlsFailure failure, const QString &detail);

// The detail of a certificate that does not verify: OpenSSL's reason and code, and for the
// usual cases what to do about it.
QString certificateProblemText(int x509Error);
