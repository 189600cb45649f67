#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <chrono>

// What the HTTP client reads and writes through: a plain TCP connection (HttpConnection) or
// TLS over one (TlsConnection). Both wait with the same deadlines, fail with the same kinds of
// messages and end at once on the cancel signal.
class Connection {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    virtual ~Connection() = default;

    // Sends all bytes; a peer that takes none of them until the deadline fails with 10060.
    virtual void send(QByteArrayView bytes, Deadline deadline) = 0;
    // Waits until bytes arrive and stores up to size of them; returns 0 once the peer has
    // closed. "Read timed out." when nothing arrives before the deadline.
    virtual qsizetype receive(char *buffer, qsizetype size, Deadline deadline) = 0;
    // Whether the connection may carry another request: nothing has arrived since the last
    // answer, and the peer has not closed or reset it. Looks without waiting.
    virtual bool idle() const = 0;
    // TLS only: whether the peer ended with close_notify; false for a plain connection.
    virtual bool peerSentCloseNotify() const { return false; }
};

// Milliseconds left until the deadline, rounded up so that a wait never ends early.
int millisecondsUntil(Connection::Deadline deadline);

// Whether nothing is waiting to be read on the socket and the peer has neither closed nor
// reset it, at this moment.
bool socketIdle(int fd);

// Raises the client's failure for the errno of a socket call: AppError with the socket error
// message.
[[noreturn]] void failWithSocketErrno(int error);
