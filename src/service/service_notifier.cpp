#include "service/service_notifier.h"

#include "core/unique_fd.h"

#include <QByteArray>
#include <QtGlobal>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

// The manager's socket from NOTIFY_SOCKET, as systemd documents the notify protocol: a datagram
// socket of the local family at that path, or in the abstract namespace when the name begins
// with "@". One socket is opened and connected for the life of the process, so each watchdog
// ping is one send that names no address: no look-up of the path per ping. A manager that made
// its socket anew (a re-execution) refuses the old connection; the socket is then connected
// again, once per message. A manager that does not read is not waited for: the message is
// dropped rather than the worker held up.
class NotifySocket {
public:
    NotifySocket()
    {
        // Qt's copy, read under its environment lock: the socket is made on whichever thread
        // first tells the manager something.
        const QByteArray variable = qgetenv("NOTIFY_SOCKET");
        const char *name = variable.constData();
        const size_t length = size_t(variable.size());
        if (length < 2 || length > sizeof m_address.sun_path || (name[0] != '/' && name[0] != '@'))
            return;
        m_address.sun_family = AF_UNIX;
        std::memcpy(m_address.sun_path, name, length);
        if (name[0] == '@')
            m_address.sun_path[0] = '\0';
        // A path is sent with its closing zero when there is room, an abstract name without.
        m_addressLength = socklen_t(
            offsetof(sockaddr_un, sun_path) + length + (name[0] == '/' && length < sizeof m_address.sun_path ? 1 : 0));
        m_fd.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        connect();
    }

    void send(const char *state) const
    {
        if (!m_fd.isOpen())
            return;
        const size_t length = std::strlen(state);
        if (::send(m_fd.get(), state, length, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0)
            return;
        if (errno == ECONNREFUSED || errno == ENOTCONN || errno == EDESTADDRREQ) {
            connect();
            ::send(m_fd.get(), state, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }

private:
    // The result is not looked at: a send that follows says whether it worked.
    void connect() const
    {
        if (m_fd.isOpen())
            (void)::connect(m_fd.get(), reinterpret_cast<const sockaddr *>(&m_address), m_addressLength);
    }

    sockaddr_un m_address {};
    socklen_t m_addressLength = 0;
    UniqueFd m_fd;
};

} // namespace

void notifyServiceManager(const char *state)
{
    // A manager that cannot be told is no reason to stop running tasks: the result is not
    // looked at. The socket is looked up at the first state told.
    static const NotifySocket socket;
    socket.send(state);
}
