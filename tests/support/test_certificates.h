#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Certificates for TLS tests and benchmarks, made with the openssl command in a temporary
// folder when the object is made: a test CA, an intermediate CA it signed, and ECDSA P-256
// server certificates. Raises std::runtime_error with openssl's output when a step fails.
class TestCertificates {
public:
    // A server's certificate file (what nginx sends) and its key.
    struct Server {
        QString certificate;
        QString key;
        // nginx directives serving this certificate.
        QString nginxDirectives() const;
    };

    TestCertificates();

    // The test CA (root), PEM: what the extra CA file setting points at.
    QString caFile() const;
    // For localhost and 127.0.0.1, signed by the intermediate, sent with it.
    Server chain() const { return m_chain; }
    // The same certificate sent without its intermediate.
    Server leafOnly() const { return m_leafOnly; }
    // For other.example only, sent with the intermediate.
    Server otherHost() const { return m_otherHost; }
    // For localhost, valid from 2020 to 2021 only.
    Server expired() const { return m_expired; }
    // For localhost and 127.0.0.1, signed by its own key.
    Server selfSigned() const { return m_selfSigned; }

    // The SHA-256 fingerprint of the first certificate of a PEM file as openssl prints it
    // ("AB:CD:..."), read with the openssl command.
    QString fingerprintOf(const QString &certificateFile) const;

private:
    QByteArray run(const QStringList &arguments, const QString &altNames = QString()) const;
    QString path(const QString &name) const;
    // A new key and signing request for the common name; returns the request's path.
    QString request(const QString &name, const QString &commonName) const;
    // Signs a request with an issuer (files without extension under the folder).
    void sign(const QString &name, const QString &issuer, const QString &extensions, const QString &altNames) const;
    Server concatenated(const QString &name, const QStringList &parts) const;

    QTemporaryDir m_dir;
    Server m_chain;
    Server m_leafOnly;
    Server m_otherHost;
    Server m_expired;
    Server m_selfSigned;
};
