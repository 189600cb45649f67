#include "metrics/metrics_server.h"

#include "core/app_error.h"
#include "metrics/task_metrics.h"
#include "metrics/text_format.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace Qt::StringLiterals;

MetricsServer::MetricsServer(const MetricsListenAddress &address, const TaskMetrics &metrics)
    : m_metrics(metrics), m_server(new QTcpServer(this))
{
    QString host = address.host;
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.sliced(1, host.size() - 2);
    if (!m_server->listen(QHostAddress(host), static_cast<quint16>(address.port)))
        throw AppError(u"无法在 %1 上提供指标：%2"_s.arg(address.text(), m_server->errorString()));
    connect(m_server, &QTcpServer::newConnection, this, &MetricsServer::acceptConnections);
}

MetricsServer::~MetricsServer() = default;

int MetricsServer::port() const
{
    return m_server->serverPort();
}

void MetricsServer::acceptConnections()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (m_connections >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_connections;
        connect(socket, &QObject::destroyed, this, [this] { --m_connections; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        auto *timeout = new QTimer(socket);
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        timeout->start(kRequestTimeoutMs);
    }
}

void MetricsServer::readRequest(QTcpSocket *socket)
{
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    const QByteArray head = socket->peek(kMaxRequestBytes + 1);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > kMaxRequestBytes)
            answer(socket, "431 Request Header Fields Too Large", "text/plain; charset=utf-8", "Too large\n", true);
        return;
    }
    const QList<QByteArray> requestLine = head.first(head.indexOf("\r\n")).split(' ');
    socket->readAll();
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1.")) {
        answer(socket, "400 Bad Request", "text/plain; charset=utf-8", "Bad Request\n", true);
        return;
    }
    const QByteArray &method = requestLine.at(0);
    QByteArray path = requestLine.at(1);
    if (const qsizetype query = path.indexOf('?'); query >= 0)
        path.truncate(query);
    if (path != "/metrics") {
        answer(socket, "404 Not Found", "text/plain; charset=utf-8", "Not Found\n", method != "HEAD");
        return;
    }
    if (method != "GET" && method != "HEAD") {
        answer(socket, "405 Method Not Allowed", "text/plain; charset=utf-8", "Method Not Allowed\n", true);
        return;
    }
    const std::string text = m_metrics.text();
    answer(socket, "200 OK", QByteArray(kPrometheusTextContentType.data(), kPrometheusTextContentType.size()),
        QByteArray(text.data(), static_cast<qsizetype>(text.size())), method == "GET");
}

void MetricsServer::answer(
    QTcpSocket *socket, QByteArrayView status, const QByteArray &contentType, const QByteArray &body, bool withBody)
{
    socket->setProperty("answered", true);
    QByteArray head = "HTTP/1.1 " + status.toByteArray() + "\r\nContent-Type: " + contentType
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(head);
    if (withBody)
        socket->write(body);
    // Closed once written; a peer that reads nothing is cut off by the request's time limit.
    socket->disconnectFromHost();
}
