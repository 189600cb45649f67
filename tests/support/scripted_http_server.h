#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class ScriptedHttpServer;

// One accepted connection, as a script sees it. Every wait is bounded and ends early when
// the server stops, so a script can never hang a test.
class ScriptedConnection {
public:
    static constexpr int kDefaultWaitMs = 20000;

    // Reads one request head, up to and including the empty line, and records it. Returns it
    // as received; empty when the peer closed (or nothing complete came within waitMs).
    QByteArray readRequest(int waitMs = kDefaultWaitMs);
    // Reads the size bytes that follow a request head (its body); fewer when the peer closed
    // or the time ran out.
    QByteArray readBody(qsizetype size, int waitMs = kDefaultWaitMs);
    // The body a request head announces with its Content-Length (none: empty).
    QByteArray readBodyOf(const QByteArray &head, int waitMs = kDefaultWaitMs);
    // Sends bytes; a peer that has gone is no error here.
    void send(QByteArrayView bytes);
    // Waits, ending early only when the server stops.
    void pause(int ms);
    // Waits until the peer closes its side; false when it has not within waitMs.
    bool waitForPeerClose(int waitMs = kDefaultWaitMs);
    // Resets the connection (RST) instead of closing it in order; nothing can follow.
    void reset();
    // Sends bytes and closes in order, the close in the same TCP segment as the last byte, so
    // a peer that has read the bytes finds the connection closed, never a moment later.
    void sendAndClose(QByteArrayView bytes);

    // For a layer over the connection (TLS): the socket (non-blocking), a wait on it that ends
    // early when the server stops (false then, or when the time ran out), and the record of a
    // request head the layer read.
    int fd() const { return m_fd; }
    bool waitFor(short events, int waitMs) const;
    void recordRequest(const QByteArray &request);

private:
    friend class ScriptedHttpServer;
    ScriptedConnection(ScriptedHttpServer &server, int fd) : m_server(server), m_fd(fd) { }

    ScriptedHttpServer &m_server;
    int m_fd;
    QByteArray m_pending; // received behind the last request head
};

// A loopback HTTP peer for tests: listens on a free port of 127.0.0.1, records the exact
// bytes it receives, and runs the test's script on every connection it accepts, one
// connection after the other, on a thread of its own.
class ScriptedHttpServer {
public:
    using Script = std::function<void(ScriptedConnection &)>;

    explicit ScriptedHttpServer(Script script);
    // Stops accepting, ends the waits of a running script and joins the thread.
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer &) = delete;
    ScriptedHttpServer &operator=(const ScriptedHttpServer &) = delete;

    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by pathAndQuery.
    QString url(QStringView pathAndQuery = u"/") const;

    // Every request head read so far, across connections, in order.
    QList<QByteArray> requests() const;
    // Every byte received so far, across connections, in order.
    QByteArray receivedBytes() const;
    int connectionCount() const;

    // A script that answers each request with the next of answers, on whatever connection it
    // comes; the connection stays open (for reuse) until the peer closes it or the answers
    // run out. An answer holding "Connection: close" is followed by the close.
    static Script answerInTurn(QList<QByteArray> answers);
    // A script that answers every request with answerFor(request target), for as long as the
    // peer keeps the connection open; an answer holding "Connection: close" is followed by the close.
    static Script answerByTarget(std::function<QByteArray(const QByteArray &target)> answerFor);

private:
    friend class ScriptedConnection;
    void run();
    void record(QByteArrayView received);
    void recordRequest(const QByteArray &request);
    // poll() on fd and the stop signal; false when stopping or the time ran out.
    bool waitFor(int fd, short events, int waitMs) const;

    Script m_script;
    int m_listenFd = -1;
    int m_stopFd = -1;
    quint16 m_port = 0;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_requests;
    QByteArray m_received;
    int m_connections = 0;
    std::thread m_thread;
};

// Whether an answer's head holds "Connection: close" (any letter case).
bool answerAsksToClose(const QByteArray &answer);

// An answer with a Content-Length for its body: the status line, the header lines, then the body.
QByteArray httpAnswer(QByteArrayView statusLine, const QList<QByteArray> &headers = {}, QByteArrayView body = {});

// The exact head a visit sends for target to this machine's port (no cookie).
QByteArray loopbackGetHead(QByteArrayView target, quint16 port);
