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

    // A certificate made on demand, for the one test that needs it: by default like chain()'s
    // leaf (for localhost and 127.0.0.1, ECDSA P-256, SHA-256, signed by the intermediate and
    // sent with it).
    struct Spec {
        QString name; // of its files in the folder; a later spec names it as issuer
        QString commonName = QStringLiteral("localhost");
        QString altNames = QStringLiteral("DNS:localhost,IP:127.0.0.1"); // with extensions that list them
        // A section of the configuration: server_ext, server_ext_no_san (no subjectAltName),
        // client_ext (for client use only), ca_ext, constrained_ca_ext (a CA whose certificates
        // may name example.com only).
        QString extensions = QStringLiteral("server_ext");
        QString key = QStringLiteral("ec"); // "ec" (P-256) or "rsa:<bits>"
        QString digest = QStringLiteral("sha256"); // of the issuer's signature
        QString issuer = QStringLiteral("intermediate"); // "ca", "intermediate", an earlier spec's name; empty: itself
        QStringList sentWith = {QStringLiteral("intermediate")}; // certificates the server sends after it
    };
    Server make(const Spec &spec) const;
    // The PEM file of a certificate made before (by name: "ca", "intermediate", a spec's name).
    QString certificateFile(const QString &name) const;
    // Diffie-Hellman parameters of 1024 bits (RFC 5114's group), which no client should accept.
    QString weakDhParameters() const;

    // The SHA-256 fingerprint of the first certificate of a PEM file as openssl prints it
    // ("AB:CD:..."), read with the openssl command.
    QString fingerprintOf(const QString &certificateFile) const;

private:
    QByteArray run(const QStringList &arguments, const QString &altNames = QString()) const;
    QString path(const QString &name) const;
    // A new key ("ec" for P-256, or "rsa:<bits>") and signing request for the common name;
    // returns the request's path.
    QString request(const QString &name, const QString &commonName, const QString &key = QStringLiteral("ec")) const;
    // Signs a request with an issuer (files without extension under the folder).
    void sign(const QString &name, const QString &issuer, const QString &extensions, const QString &altNames,
        const QString &digest = QStringLiteral("sha256")) const;
    Server concatenated(const QString &name, const QStringList &parts) const;

    QTemporaryDir m_dir;
    Server m_chain;
    Server m_leafOnly;
    Server m_otherHost;
    Server m_expired;
    Server m_selfSigned;
};
