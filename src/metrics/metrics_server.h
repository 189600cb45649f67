#pragma once

#include "metrics/metrics_listen_address.h"

#include <QObject>

class QTcpServer;
class QTcpSocket;
class TaskMetrics;

// The endpoint Prometheus scrapes: GET (or HEAD) /metrics on one address and port; 404 for any
// other path, 405 for another method. It lives in the thread that makes it (the service's main
// thread, the window's UI thread) and runs only when a scraper connects: no thread and no timer
// of its own while nobody scrapes, so it costs no CPU then. The text is made there, from
// counters the workers bump atomically: a scrape never holds up a visit.
//
// At most kMaxConnections connections at once; a further one is closed as it comes. A
// connection that has not sent its whole request head (at most kMaxRequestBytes) within
// kRequestTimeoutMs is closed; each answer closes its connection.
//
// civetweb, under prometheus-cpp's own endpoint, was measured first: its listening thread wakes
// every 2 s whether or not anyone scrapes, 15 times the idle service's wake-ups and 5x its idle
// CPU; this endpoint adds none.
class MetricsServer : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxConnections = 8;
    static constexpr int kRequestTimeoutMs = 10000;
    static constexpr qsizetype kMaxRequestBytes = 8192;

    // Listens at once; raises AppError with the reason (in use, no such address) when it
    // cannot. metrics outlives the server.
    MetricsServer(const MetricsListenAddress &address, const TaskMetrics &metrics);
    ~MetricsServer() override;

    // The port it listens on (the one asked for, or the system's choice for 0).
    int port() const;
    // Connections open now.
    int connections() const { return m_connections; }

private:
    void acceptConnections();
    void readRequest(QTcpSocket *socket);
    void answer(QTcpSocket *socket, QByteArrayView status, const QByteArray &contentType, const QByteArray &body,
        bool withBody);

    const TaskMetrics &m_metrics;
    QTcpServer *m_server;
    int m_connections = 0;
};
