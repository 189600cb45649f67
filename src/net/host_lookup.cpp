#include "net/host_lookup.h"

#include "core/app_error.h"
#include "net/cancel_signal.h"
#include "net/http_request.h"
#include "net/net_errors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

// What the helper thread and the waiting thread share; the last one to let go frees it.
class PendingLookup {
public:
    PendingLookup() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { }
    ~PendingLookup()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PendingLookup(const PendingLookup &) = delete;
    PendingLookup &operator=(const PendingLookup &) = delete;

    int fd() const { return m_fd; }

    void finish(int code, in_addr address, int error)
    {
        {
            std::lock_guard lock(m_mutex);
            m_code = code;
            m_address = address;
            m_error = error;
            m_done = true;
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_fd, &one, sizeof one);
    }

    bool result(int &code, in_addr &address, int &error) const
    {
        std::lock_guard lock(m_mutex);
        code = m_code;
        address = m_address;
        error = m_error;
        return m_done;
    }

private:
    int m_fd;
    mutable std::mutex m_mutex;
    bool m_done = false;
    int m_code = 0;
    in_addr m_address {};
    int m_error = 0;
};

[[noreturn]] void failLookup(int code, int error)
{
    throw AppError(socketErrorMessage(wsaCodeForResolverError(code, error)));
}

} // namespace

int resolveWithSystem(const QByteArray &host, in_addr &address, int &error)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int code = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    error = errno;
    if (code != 0)
        return code;
    if (found == nullptr || found->ai_addr == nullptr) {
        if (found != nullptr)
            ::freeaddrinfo(found);
        return EAI_NONAME;
    }
    sockaddr_in first;
    std::memcpy(&first, found->ai_addr, sizeof first);
    address = first.sin_addr;
    ::freeaddrinfo(found);
    return 0;
}

in_addr lookupHost(const QString &host, const CancelSignal *cancel, const HostResolver &resolver)
{
    const QByteArray name = toSevenBitText(host);
    in_addr address {};
    if (::inet_pton(AF_INET, name.constData(), &address) == 1)
        return address;
    // A bracketed IPv6 literal has no IPv4 address; asking the name service would only send
    // the brackets to it.
    if (name.startsWith('[') || name.contains('\0'))
        failLookup(EAI_NONAME, 0);

    int code = 0;
    int error = 0;
    if (cancel == nullptr) {
        code = resolver(name, address, error);
    } else {
        auto pending = std::make_shared<PendingLookup>();
        if (pending->fd() < 0) {
            code = resolver(name, address, error);
        } else {
            std::thread([pending, name, resolver] {
                in_addr found {};
                int lookupError = 0;
                const int lookupCode = resolver(name, found, lookupError);
                pending->finish(lookupCode, found, lookupError);
            }).detach();
            while (!pending->result(code, address, error))
                waitForEvents(pending->fd(), POLLIN, -1, cancel);
        }
    }
    if (code != 0)
        failLookup(code, error);
    return address;
}
