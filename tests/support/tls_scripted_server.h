#pragma once

#include "support/scripted_http_server.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>

struct ssl_ctx_st;
struct ssl_st;

// How the TLS peer of a test is set up. It runs OpenSSL's server side at security level 0, so
// that it can serve what a client must refuse: weak keys, SHA-1 signatures, small DH groups.
struct TlsServerSetup {
    QString certificate = {}; // PEM: the server's certificate, then whatever is sent with it
    QString key = {};
    enum class Version { Any, Tls12, Tls13 } version = Version::Any;
    // DH parameters (PEM); with them the server speaks TLS 1.2 with DHE key exchange only.
    QString dhParameters = {};
    // Whether the server asks for a client certificate, and ends the handshake without one.
    enum class ClientCertificate { NotAsked, Asked, Required } clientCertificate = ClientCertificate::NotAsked;
    // The server accepts HTTP/2 alone in ALPN: a client that offers only other protocols gets
    // the alert no_application_protocol.
    bool onlyHttp2Alpn = false;
};

// One accepted TLS connection, as a script sees it. Every wait is bounded and ends early when
// the server stops.
class TlsScriptedConnection {
public:
    static constexpr int kDefaultWaitMs = ScriptedConnection::kDefaultWaitMs;

    ~TlsScriptedConnection();
    TlsScriptedConnection(const TlsScriptedConnection &) = delete;
    TlsScriptedConnection &operator=(const TlsScriptedConnection &) = delete;

    // Completes the server's side of the handshake; false when it failed (the client refused
    // or closed, or the server's own rules ended it) or did not end within waitMs.
    bool handshake(int waitMs = kDefaultWaitMs);
    // Reads one request head through TLS and records it; empty when the peer closed or nothing
    // complete came within waitMs.
    QByteArray readRequest(int waitMs = kDefaultWaitMs);
    void send(QByteArrayView bytes);
    // Sends close_notify, once, without waiting for the client's. Without it the script's end
    // closes the TCP connection alone, as a server does that skips it.
    void closeNotify();
    // Sends the bytes and close_notify in one TCP segment, so a client that has read the
    // answer finds the close already there (a kept connection's end, without a race).
    void sendAndCloseNotify(QByteArrayView bytes);
    // Asks the client for a renegotiation (TLS 1.2) and reads on until the client answers it,
    // refuses it or closes.
    void renegotiate(int waitMs = kDefaultWaitMs);
    // Reads and drops what comes until the peer closes (through TLS while it lasts, then as
    // plain bytes), so that nothing unread makes the close a reset; false when the peer has not
    // closed within waitMs.
    bool waitForPeerClose(int waitMs = kDefaultWaitMs);
    // Resets the TCP connection (RST); nothing can follow.
    void reset();

private:
    friend class TlsScriptedServer;
    TlsScriptedConnection(ScriptedConnection &tcp, ssl_ctx_st *context);
    // Runs an OpenSSL call until it is done, waiting on the socket as it asks; its result, or
    // 0 when the time ran out or the server stops.
    int drive(const std::function<int()> &call, int waitMs);

    ScriptedConnection &m_tcp;
    ssl_st *m_ssl = nullptr;
    QByteArray m_pending; // received behind the last request head
};

// A loopback TLS peer for tests, on the scripted server: listens on a free port of 127.0.0.1
// and runs the test's script on every connection, one after the other, on a thread of its own.
// OpenSSL is linked here, in the test, not loaded as the program loads it.
class TlsScriptedServer {
public:
    using Script = std::function<void(TlsScriptedConnection &)>;

    // Raises std::runtime_error when the certificate, key or parameters do not load.
    TlsScriptedServer(const TlsServerSetup &setup, Script script);
    ~TlsScriptedServer();
    TlsScriptedServer(const TlsScriptedServer &) = delete;
    TlsScriptedServer &operator=(const TlsScriptedServer &) = delete;

    quint16 port() const { return m_tcp->port(); }
    // "https://localhost:<port>" followed by pathAndQuery.
    QString url(QStringView pathAndQuery = u"/") const;
    // Every request head read through TLS so far, across connections, in order.
    QList<QByteArray> requests() const { return m_tcp->requests(); }
    int connectionCount() const { return m_tcp->connectionCount(); }

    // A script: the handshake, then every request answered with answer, in order, with
    // close_notify and the close after it when it holds "Connection: close".
    static Script answerEach(QByteArray answer);

private:
    std::shared_ptr<ssl_ctx_st> m_context;
    std::unique_ptr<ScriptedHttpServer> m_tcp; // last: its thread ends first
};
