#pragma once

#include <QString>

#include <atomic>
#include <thread>

// For tests of code that must never open a FIFO blocking: while it lives, it opens the FIFO at
// path for writing now and then (and closes it again), so that a reader blocked in open(2)
// goes on and reads an empty file instead of hanging the test. Code that refuses the FIFO
// never meets it.
class FifoRelease {
public:
    explicit FifoRelease(const QString &path);
    ~FifoRelease();
    FifoRelease(const FifoRelease &) = delete;
    FifoRelease &operator=(const FifoRelease &) = delete;

private:
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};
