#include "net/host_lookup.h"

#include "core/app_error.h"
#include "core/unique_fd.h"
#include "net/cancel_signal.h"
#include "net/http_request.h"
#include "net/net_errors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// A lookup's answer as the helper thread sends it.
struct LookupAnswer {
    int code = 0;
    in_addr address {};
    int error = 0;
};

// The two ends of a datagram socket pair: the helper thread sends the answer on one, the
// waiting thread receives it on the other. Nothing else is shared, so a waiter that leaves
// early (cancelled) just closes its end, and the helper's send then fails harmlessly.
class AnswerChannel {
public:
    AnswerChannel()
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends) == 0) {
            m_receiving.reset(ends[0]);
            m_sending.reset(ends[1]);
        }
    }

    bool isOpen() const { return m_receiving.isOpen(); }
    int receivingEnd() const { return m_receiving.get(); }
    // Hands the sending end over to its new owner (the helper thread).
    UniqueFd takeSendingEnd() { return std::move(m_sending); }

private:
    UniqueFd m_receiving;
    UniqueFd m_sending;
};

// The helper thread's last step: the answer goes out, and the end is closed as sendingEnd goes.
void sendAnswer(UniqueFd sendingEnd, const LookupAnswer &answer)
{
    [[maybe_unused]] const ssize_t sent = ::send(sendingEnd.get(), &answer, sizeof answer, MSG_NOSIGNAL);
}

bool receiveAnswer(int fd, LookupAnswer &answer)
{
    const ssize_t received = ::recv(fd, &answer, sizeof answer, MSG_DONTWAIT);
    return received == static_cast<ssize_t>(sizeof answer);
}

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
        AnswerChannel channel;
        if (!channel.isOpen()) {
            code = resolver(name, address, error);
        } else {
            std::thread([sendingEnd = channel.takeSendingEnd(), name, resolver]() mutable {
                LookupAnswer answer;
                answer.code = resolver(name, answer.address, answer.error);
                sendAnswer(std::move(sendingEnd), answer);
            }).detach();
            LookupAnswer answer;
            while (!receiveAnswer(channel.receivingEnd(), answer))
                waitForEvents(channel.receivingEnd(), POLLIN, -1, cancel);
            code = answer.code;
            address = answer.address;
            error = answer.error;
        }
    }
    if (code != 0)
        failLookup(code, error);
    return address;
}
