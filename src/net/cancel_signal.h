#pragma once

#include "core/unique_fd.h"

#include <atomic>

// Ends a visit in progress from another thread: every wait of the HTTP client also
// watches pollFd(), which becomes readable once cancel() has been called.
class CancelSignal {
public:
    CancelSignal();
    CancelSignal(const CancelSignal &) = delete;
    CancelSignal &operator=(const CancelSignal &) = delete;

    void cancel();
    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    int pollFd() const { return m_fd.get(); }

private:
    std::atomic<bool> m_cancelled {false};
    UniqueFd m_fd;
};

// Raised by a wait that a cancel ended; the HTTP client turns it into its result.
struct FetchCancelled { };

// Waits up to timeoutMs (-1: without limit) for the events on fd, or for cancel (may be null).
// Returns the events that occurred, 0 when the time ran out. Raises FetchCancelled.
// A failing poll() returns POLLERR, which makes the caller look at the descriptor itself.
short waitForEvents(int fd, short events, int timeoutMs, const CancelSignal *cancel);
