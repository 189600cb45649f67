#pragma once

#include "core/app_error.h"
#include "core/unique_fd.h"
#include "net/connection.h"

#include <QtGlobal>

#include <netinet/in.h>

class CancelSignal;

// One TCP connection of the HTTP client: a non-blocking socket whose every wait has a
// deadline and also watches the cancel signal. Failures raise AppError with the client's
// messages; a cancel raises FetchCancelled.
class HttpConnection final : public Connection {
public:
    // Connects within connectTimeoutMs from now: "Connect timed out." after it, or the socket
    // error (10061 "Connection refused." and the like).
    HttpConnection(in_addr address, quint16 port, int connectTimeoutMs, const CancelSignal *cancel);
    // The same, connected by the deadline (a TLS layer goes on with its handshake until then).
    HttpConnection(in_addr address, quint16 port, Deadline connectDeadline, const CancelSignal *cancel);
    ~HttpConnection() override;
    HttpConnection(const HttpConnection &) = delete;
    HttpConnection &operator=(const HttpConnection &) = delete;

    void send(QByteArrayView bytes, Deadline deadline) override;
    qsizetype receive(char *buffer, qsizetype size, Deadline deadline) override;
    bool idle() const override;

    int fd() const { return m_fd.get(); }

private:
    UniqueFd m_fd;
    const CancelSignal *m_cancel;
    // Whether the last read filled the whole buffer, so more may be waiting: then the next
    // read tries at once instead of polling first.
    bool m_mayHaveMore = false;
};
