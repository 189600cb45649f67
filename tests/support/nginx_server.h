#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <QTemporaryDir>

#include <sys/types.h>

// A real HTTP peer for tests and benchmarks: Debian's nginx, started in the foreground as a
// single process on a free port of 127.0.0.1, with its own configuration, prefix, pid file
// and logs in a temporary folder; stopped and waited for when the object goes. Safe to run
// as root or not.
class NginxServer {
public:
    static constexpr const char *kBinary = "/usr/sbin/nginx";

    // How the server listens: plain HTTP, or TLS (serverDirectives then name the certificate
    // and key, for example with TestCertificates::Server::nginxDirectives()).
    enum class Transport { Plain, Tls };

    // serverDirectives go inside the server block (locations, returns, headers); the block
    // already sets "listen" and "root" (rootPath()). With logRequests, every request is logged
    // for loggedRequests(). Raises std::runtime_error when nginx is missing or does not come
    // up, with its error log in the message.
    explicit NginxServer(
        const QString &serverDirectives, bool logRequests = false, Transport transport = Transport::Plain);
    ~NginxServer();
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by path ("https://localhost:<port>" with TLS).
    QString url(QStringView path = u"/") const;
    // The document root: files written here are served under "/".
    QString rootPath() const;

    // Writes a file under the document root (folders made as needed).
    void writeFile(const QString &relativePath, const QByteArray &bytes) const;
    // One line per request served so far: request line, the Cookie header in quotes ("-"
    // for none), status. For example: GET /a HTTP/1.1 "sid=1" 302
    QList<QByteArray> loggedRequests() const;

    // A file of size bytes, all zero, that takes no disk space (sparse), for large answers.
    void makeSparseFile(const QString &relativePath, qint64 size) const;

private:
    bool start(const QString &serverDirectives, bool logRequests); // false when the port was taken meanwhile
    void stop();

    QTemporaryDir m_dir;
    quint16 m_port = 0;
    pid_t m_pid = -1;
    Transport m_transport;
};
