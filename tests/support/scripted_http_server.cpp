#include "support/scripted_http_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

int msLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

QByteArray ScriptedConnection::readRequest(int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const qsizetype end = m_pending.indexOf("\r\n\r\n");
        if (end >= 0) {
            QByteArray request = m_pending.left(end + 4);
            m_pending.remove(0, end + 4);
            m_server.recordRequest(request);
            return request;
        }
        if (!m_server.waitFor(m_fd, POLLIN, msLeft(deadline)))
            return QByteArray();
        char buffer[4096];
        const ssize_t received = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (received <= 0)
            return QByteArray();
        m_server.record(QByteArrayView(buffer, received));
        m_pending.append(buffer, received);
    }
}

QByteArray ScriptedConnection::readBody(qsizetype size, int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (m_pending.size() < size) {
        if (!m_server.waitFor(m_fd, POLLIN, msLeft(deadline)))
            break;
        char buffer[4096];
        const ssize_t received = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (received <= 0)
            break;
        m_server.record(QByteArrayView(buffer, received));
        m_pending.append(buffer, received);
    }
    QByteArray body = m_pending.left(size);
    m_pending.remove(0, body.size());
    return body;
}

QByteArray ScriptedConnection::readBodyOf(const QByteArray &head, int waitMs)
{
    constexpr QByteArrayView kField = "\r\nContent-Length: ";
    const qsizetype at = head.indexOf(kField);
    if (at < 0)
        return QByteArray();
    const qsizetype from = at + kField.size();
    return readBody(head.mid(from, head.indexOf('\r', from) - from).toLongLong(), waitMs);
}

void ScriptedConnection::send(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t sent = ::send(m_fd, bytes.data(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes = bytes.sliced(sent);
        } else if (sent < 0 && errno == EAGAIN) {
            if (!m_server.waitFor(m_fd, POLLOUT, kDefaultWaitMs))
                return;
        } else if (!(sent < 0 && errno == EINTR)) {
            return;
        }
    }
}

void ScriptedConnection::pause(int ms)
{
    m_server.waitFor(-1, 0, ms);
}

bool ScriptedConnection::waitForPeerClose(int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (!m_server.waitFor(m_fd, POLLIN, msLeft(deadline)))
            return false;
        char buffer[4096];
        const ssize_t received = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR))
            return true;
        if (received > 0)
            m_server.record(QByteArrayView(buffer, received));
    }
}

void ScriptedConnection::reset()
{
    if (m_fd < 0)
        return;
    // Closing with a zero linger time sends RST instead of FIN.
    const linger hard {1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(m_fd);
    m_fd = -1;
}

bool ScriptedConnection::waitFor(short events, int waitMs) const
{
    return m_server.waitFor(m_fd, events, waitMs);
}

void ScriptedConnection::recordRequest(const QByteArray &request)
{
    m_server.recordRequest(request);
}

void ScriptedConnection::sendAndClose(QByteArrayView bytes)
{
    if (m_fd < 0)
        return;
    // Corked, the bytes wait in the send queue; the close then sets FIN on their last segment.
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    send(bytes);
    ::close(m_fd);
    m_fd = -1;
}

ScriptedHttpServer::ScriptedHttpServer(Script script) : m_script(std::move(script))
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listenFd < 0 || m_stopFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(m_listenFd, 16) != 0
        || ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (m_listenFd >= 0)
            ::close(m_listenFd);
        if (m_stopFd >= 0)
            ::close(m_stopFd);
        throw std::runtime_error("scripted server: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_stopFd, &one, sizeof one);
    m_thread.join();
    ::close(m_listenFd);
    ::close(m_stopFd);
}

QString ScriptedHttpServer::url(QStringView pathAndQuery) const
{
    return u"http://127.0.0.1:%1"_s.arg(m_port) + pathAndQuery.toString();
}

QList<QByteArray> ScriptedHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

QByteArray ScriptedHttpServer::receivedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

int ScriptedHttpServer::connectionCount() const
{
    std::lock_guard lock(m_mutex);
    return m_connections;
}

void ScriptedHttpServer::record(QByteArrayView received)
{
    std::lock_guard lock(m_mutex);
    m_received.append(received);
}

void ScriptedHttpServer::recordRequest(const QByteArray &request)
{
    std::lock_guard lock(m_mutex);
    m_requests.append(request);
}

bool ScriptedHttpServer::waitFor(int fd, short events, int waitMs) const
{
    pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {fd, events, 0}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const int ready = ::poll(fds, 2, msLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && fds[0].revents == 0 && fds[1].revents != 0;
    }
}

void ScriptedHttpServer::run()
{
    for (;;) {
        pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents != 0)
            return;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        {
            std::lock_guard lock(m_mutex);
            ++m_connections;
        }
        ScriptedConnection connection(*this, fd);
        m_script(connection);
        if (connection.m_fd >= 0)
            ::close(connection.m_fd);
    }
}

bool answerAsksToClose(const QByteArray &answer)
{
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    return answer.left(headEnd).toLower().contains("\r\nconnection: close");
}

ScriptedHttpServer::Script ScriptedHttpServer::answerInTurn(QList<QByteArray> answers)
{
    auto next = std::make_shared<qsizetype>(0);
    return [answers = std::move(answers), next](ScriptedConnection &connection) {
        while (*next < answers.size()) {
            if (connection.readRequest().isEmpty())
                return;
            const QByteArray &answer = answers[(*next)++];
            connection.send(answer);
            if (answerAsksToClose(answer))
                return;
        }
    };
}

ScriptedHttpServer::Script ScriptedHttpServer::answerByTarget(std::function<QByteArray(const QByteArray &)> answerFor)
{
    return [answerFor = std::move(answerFor)](ScriptedConnection &connection) {
        for (;;) {
            const QByteArray request = connection.readRequest();
            if (request.isEmpty())
                return;
            const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
            const QByteArray answer = answerFor(words.size() == 3 ? words[1] : QByteArray());
            connection.send(answer);
            if (answerAsksToClose(answer))
                return;
        }
    };
}

QByteArray httpAnswer(QByteArrayView statusLine, const QList<QByteArray> &headers, QByteArrayView body)
{
    QByteArray answer = statusLine.toByteArray() + "\r\n";
    for (const QByteArray &header : headers)
        answer += header + "\r\n";
    answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    answer += body;
    return answer;
}

QByteArray loopbackGetHead(QByteArrayView target, quint16 port)
{
    return "GET " + target.toByteArray() + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
          "Accept-Encoding: identity\r\n"
          "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 5.1; SV1; Maxthon; .NET CLR 1.1.4322)\r\n\r\n";
}
