#pragma once

#include "core/app_error.h"

#include <QByteArrayView>
#include <QtGlobal>

#include <chrono>
#include <netinet/in.h>

class CancelSignal;

// The peer closed or reset the connection under a request.
class ConnectionLost : public AppError {
public:
    using AppError::AppError;
};

// One TCP connection of the HTTP client: a non-blocking socket whose every wait has a
// deadline and also watches the cancel signal. Failures raise AppError with the client's
// messages; a cancel raises FetchCancelled.
class HttpConnection {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Connects within connectTimeoutMs from now: "Connect timed out." after it, or the socket
    // error (10061 "Connection refused." and the like).
    HttpConnection(in_addr address, quint16 port, int connectTimeoutMs, const CancelSignal *cancel);
    ~HttpConnection();
    HttpConnection(const HttpConnection &) = delete;
    HttpConnection &operator=(const HttpConnection &) = delete;

    // Sends all bytes; a peer that takes none of them until the deadline fails with 10060.
    // A reset connection raises ConnectionLost.
    void send(QByteArrayView bytes, Deadline deadline);
    // Waits until bytes arrive and stores up to size of them; returns 0 once the peer has
    // closed. "Read timed out." when nothing arrives before the deadline; a reset connection
    // raises ConnectionLost.
    qsizetype receive(char *buffer, qsizetype size, Deadline deadline);

private:
    int m_fd = -1;
    const CancelSignal *m_cancel;
    // Whether the last read filled the whole buffer, so more may be waiting: then the next
    // read tries at once instead of polling first.
    bool m_mayHaveMore = false;
};
