#pragma once

#include "net/connection.h"
#include "net/http_connection.h"

#include <QString>

#include <memory>
#include <netinet/in.h>

class CancelSignal;
struct HttpsOptions;
struct ssl_ctx_st;
struct ssl_st;

// TLS over one TCP connection of the HTTP client, on the same non-blocking socket and poll
// waits: the handshake counts against the connect deadline, reads and writes against theirs,
// and the cancel signal ends any of them at once.
class TlsConnection final : public Connection {
public:
    // Connects and completes the handshake for host by connectDeadline: "Connect timed out."
    // when the TCP connection is not made by then, TlsError (HandshakeTimedOut) when the
    // handshake is not done; a socket error; or TlsError with the cause (the peer's alert, our
    // own refusal, a certificate that does not verify, another host's certificate, an old
    // protocol version).
    TlsConnection(in_addr address, quint16 port, const QString &host, const HttpsOptions &options,
        Deadline connectDeadline, const CancelSignal *cancel);
    ~TlsConnection() override;
    TlsConnection(const TlsConnection &) = delete;
    TlsConnection &operator=(const TlsConnection &) = delete;

    void send(QByteArrayView bytes, Deadline deadline) override;
    qsizetype receive(char *buffer, qsizetype size, Deadline deadline) override;
    bool idle() const override;
    bool peerSentCloseNotify() const override;

    struct State;

private:
    void handshake(Deadline deadline);
    [[noreturn]] void failHandshake(int sslError);
    [[noreturn]] void failAfterHandshake(int sslError);
    // Waits for events (POLLIN, POLLOUT) until the deadline; false when the time ran out.
    bool waitFor(short events, Deadline deadline);

    std::shared_ptr<ssl_ctx_st> m_context; // first: the extra CA file is read before connecting
    HttpConnection m_tcp;
    const CancelSignal *m_cancel;
    QString m_host;
    std::unique_ptr<State> m_state;
    ssl_st *m_ssl = nullptr;
    bool m_established = false;
    bool m_mayHaveMore = false;
    bool m_dataReceived = false; // data has come after the handshake
};
