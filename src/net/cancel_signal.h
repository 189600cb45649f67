#pragma once

#include <atomic>

// Ends a visit in progress from another thread: every wait of the HTTP client also
// watches pollFd(), which becomes readable once cancel() has been called.
class CancelSignal {
public:
    CancelSignal();
    ~CancelSignal();
    CancelSignal(const CancelSignal &) = delete;
    CancelSignal &operator=(const CancelSignal &) = delete;

    void cancel();
    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    int pollFd() const { return m_fd; }

private:
    std::atomic<bool> m_cancelled{false};
    int m_fd;
};
