#include "support/nginx_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

using namespace Qt::StringLiterals;

namespace {

constexpr int kStartAttempts = 5;
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kStopLimit = std::chrono::seconds(10);

quint16 freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw std::runtime_error("nginx fixture: no free loopback port");
    return ntohs(address.sin_port);
}

bool accepts(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

void writeWhole(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("nginx fixture: cannot write " + path.toStdString());
}

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

NginxServer::NginxServer(const QString &serverDirectives, bool logRequests, Transport transport)
    : m_transport(transport)
{
    if (!QFileInfo(QString::fromLatin1(kBinary)).isExecutable())
        throw std::runtime_error("nginx fixture: /usr/sbin/nginx is missing (install nginx-light)");
    if (!m_dir.isValid())
        throw std::runtime_error("nginx fixture: no temporary folder");
    QDir dir(m_dir.path());
    for (const char *sub : {"html", "logs", "temp"})
        dir.mkpath(QString::fromLatin1(sub));
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (start(serverDirectives, logRequests))
            return;
    }
    throw std::runtime_error("nginx fixture: no port could be bound; error log:\n"
        + readWhole(m_dir.filePath(u"logs/error.log"_s)).toStdString());
}

NginxServer::~NginxServer()
{
    stop();
}

QString NginxServer::url(QStringView path) const
{
    if (m_transport == Transport::Tls)
        return u"https://localhost:%1"_s.arg(m_port) + path.toString();
    return u"http://127.0.0.1:%1"_s.arg(m_port) + path.toString();
}

QString NginxServer::rootPath() const
{
    return m_dir.filePath(u"html"_s);
}

void NginxServer::writeFile(const QString &relativePath, const QByteArray &bytes) const
{
    const QString path = QDir(rootPath()).filePath(relativePath);
    QDir().mkpath(QFileInfo(path).path());
    writeWhole(path, bytes);
}

void NginxServer::makeSparseFile(const QString &relativePath, qint64 size) const
{
    const QString path = QDir(rootPath()).filePath(relativePath);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(size))
        throw std::runtime_error("nginx fixture: cannot make " + path.toStdString());
}

QList<QByteArray> NginxServer::loggedRequests() const
{
    QList<QByteArray> lines = readWhole(m_dir.filePath(u"logs/access.log"_s)).split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

bool NginxServer::start(const QString &serverDirectives, bool logRequests)
{
    m_port = freeLoopbackPort();
    const QString prefix = m_dir.path() + u'/';
    const QString temp = prefix + u"temp/"_s;
    // Single process in the foreground: no user switch when run as root, nothing written
    // outside the prefix.
    const QString config = uR"(daemon off;
master_process off;
worker_processes 1;
pid %1nginx.pid;
error_log %1logs/error.log warn;
events { worker_connections 256; }
http {
    log_format requests '$request "$http_cookie" $status';
    access_log %5;
    client_body_temp_path %2body;
    proxy_temp_path %2proxy;
    fastcgi_temp_path %2fastcgi;
    uwsgi_temp_path %2uwsgi;
    scgi_temp_path %2scgi;
    default_type application/octet-stream;
    keepalive_requests 100000;
    server {
        listen 127.0.0.1:%3%6;
        root %1html;
%4
    }
}
)"_s.arg(prefix, temp, QString::number(m_port), serverDirectives,
        logRequests ? prefix + u"logs/access.log requests"_s : u"off"_s,
        m_transport == Transport::Tls ? u" ssl"_s : QString());
    const QString configPath = prefix + u"nginx.conf"_s;
    writeWhole(configPath, config.toUtf8());
    QFile::remove(prefix + u"logs/error.log"_s);

    const QByteArray prefixArg = QFile::encodeName(prefix);
    const QByteArray configArg = QFile::encodeName(configPath);
    const QByteArray errorLogArg = QFile::encodeName(prefix + u"logs/error.log"_s);
    const char *argv[]
        = {kBinary, "-p", prefixArg.constData(), "-c", configArg.constData(), "-e", errorLogArg.constData(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int spawned = ::posix_spawn(&m_pid, kBinary, &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        m_pid = -1;
        throw std::runtime_error("nginx fixture: cannot start nginx");
    }

    const auto limit = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < limit) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            const QByteArray log = readWhole(prefix + u"logs/error.log"_s);
            if (log.contains("Address already in use"))
                return false;
            throw std::runtime_error("nginx fixture: nginx ended at start; error log:\n" + log.toStdString());
        }
        if (accepts(m_port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    throw std::runtime_error("nginx fixture: nginx did not come up");
}

void NginxServer::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    const auto limit = std::chrono::steady_clock::now() + kStopLimit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid || (done < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() > limit) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
}
