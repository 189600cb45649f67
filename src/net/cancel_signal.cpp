#include "net/cancel_signal.h"

#include "net/visit_time_limit.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

CancelSignal::CancelSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { }

void CancelSignal::cancel()
{
    if (m_cancelled.exchange(true, std::memory_order_acq_rel))
        return;
    if (m_fd.isOpen()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_fd.get(), &one, sizeof one);
    }
}

short waitForEvents(int fd, short events, int timeoutMs, const CancelSignal *cancel)
{
    if (cancel != nullptr && cancel->isCancelled())
        throw FetchCancelled();
    // A wait that the whole-visit limit cuts short raises once it is reached.
    const int limitedMs = clampToVisitTimeLimit(timeoutMs);
    pollfd fds[2] = {{fd, events, 0}, {cancel != nullptr ? cancel->pollFd() : -1, POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(fds, 2, limitedMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return POLLERR;
    if (fds[1].revents != 0 || (cancel != nullptr && cancel->isCancelled()))
        throw FetchCancelled();
    if (ready == 0 && limitedMs != timeoutMs)
        checkVisitTimeLimit();
    return fds[0].revents;
}
