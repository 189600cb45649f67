#include "net/http_connection.h"

#include "core/app_error.h"
#include "net/cancel_signal.h"
#include "net/net_errors.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace {

[[noreturn]] void failWithErrno(int error)
{
    throw AppError(socketErrorMessage(wsaCodeForErrno(error)));
}

// Milliseconds left until the deadline, rounded up so that a wait never ends early.
int msUntil(HttpConnection::Deadline deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, 24 * 3600 * 1000));
}

int pendingSocketError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

} // namespace

void failWithSocketErrno(int error)
{
    failWithErrno(error);
}

int millisecondsUntil(Connection::Deadline deadline)
{
    return msUntil(deadline);
}

bool socketIdle(int fd)
{
    pollfd wait {fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&wait, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready == 0;
    }
}

HttpConnection::HttpConnection(in_addr address, quint16 port, int connectTimeoutMs, const CancelSignal *cancel)
    : HttpConnection(
        address, port, std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeoutMs), cancel)
{
}

HttpConnection::HttpConnection(in_addr address, quint16 port, Deadline deadline, const CancelSignal *cancel)
    : m_cancel(cancel)
{
    // A throw below closes the socket with the member that holds it.
    m_fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!m_fd.isOpen())
        failWithErrno(errno);
    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr = address;
    if (::connect(m_fd.get(), reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == 0)
        return;
    if (errno != EINPROGRESS && errno != EINTR)
        failWithErrno(errno);
    for (;;) {
        const int timeout = msUntil(deadline);
        const short events = waitForEvents(m_fd.get(), POLLOUT, timeout, m_cancel);
        if (events == 0) {
            if (timeout == 0)
                throw AppError(netFailureMessage(NetFailure::ConnectTimedOut));
            continue;
        }
        // Writable without an error condition means connected; otherwise ask the socket.
        if ((events & (POLLERR | POLLHUP)) == 0)
            return;
        const int error = pendingSocketError(m_fd.get());
        if (error != 0)
            failWithErrno(error);
        return;
    }
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::send(QByteArrayView bytes, Deadline deadline)
{
    while (!bytes.isEmpty()) {
        const ssize_t sent = ::send(m_fd.get(), bytes.data(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes = bytes.sliced(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN)
            failWithErrno(errno);
        const int timeout = msUntil(deadline);
        const short events = waitForEvents(m_fd.get(), POLLOUT, timeout, m_cancel);
        if (events == 0 && timeout == 0)
            failWithErrno(ETIMEDOUT);
    }
}

qsizetype HttpConnection::receive(char *buffer, qsizetype size, Deadline deadline)
{
    bool tryFirst = m_mayHaveMore;
    for (;;) {
        if (m_cancel != nullptr && m_cancel->isCancelled())
            throw FetchCancelled();
        if (!tryFirst) {
            const int timeout = msUntil(deadline);
            const short events = waitForEvents(m_fd.get(), POLLIN, timeout, m_cancel);
            if (events == 0) {
                if (timeout == 0)
                    throw AppError(netFailureMessage(NetFailure::ReadTimedOut));
                continue;
            }
        }
        tryFirst = false;
        const ssize_t received = ::recv(m_fd.get(), buffer, static_cast<size_t>(size), 0);
        if (received >= 0) {
            m_mayHaveMore = received == size;
            return received;
        }
        if (errno != EAGAIN && errno != EINTR)
            failWithErrno(errno);
    }
}

bool HttpConnection::idle() const
{
    return !m_mayHaveMore && socketIdle(m_fd.get());
}
