#include "service/console_queue.h"

#include "service/console_output.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include <cerrno>
#include <csignal>

#include <pthread.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// One entry of the queue: a line's bytes, or the place where `dropped` lines went missing.
struct Entry {
    int fd;
    QByteArray bytes;
    qint64 dropped = 0;
};

QString droppedLine(int fd, qint64 count)
{
    return (fd == 2 ? u"（标准错误输出无人读取，丢弃了 %1 行）"_s : u"（标准输出无人读取，丢弃了 %1 行）"_s).arg(count);
}

// The whole of the bytes to fd; false when the stream is gone.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

struct ConsoleQueue::State {
    State(int outFd, int errorFd, qsizetype limit) : fds {outFd, errorFd}, limitBytes(limit) { }

    const int fds[2];
    const qsizetype limitBytes;
    std::mutex mutex;
    std::condition_variable wake; // a line came, or finish
    std::condition_variable drained; // the queue is empty and nothing is being written
    std::deque<Entry> queue;
    qsizetype queuedBytes = 0;
    qint64 droppedTotal = 0;
    bool writing = false;
    bool finishing = false;
    bool gone[2] = {false, false};

    int fdOf(Stream stream) const { return fds[stream == Stream::Out ? 0 : 1]; }
    int indexOf(int fd) const { return fd == fds[0] ? 0 : 1; }

    void run()
    {
        // A reader that has gone must not end the process: the write fails with EPIPE instead.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return finishing || !queue.empty(); });
            if (queue.empty()) {
                drained.notify_all();
                return;
            }
            Entry entry = std::move(queue.front());
            queue.pop_front();
            queuedBytes -= entry.bytes.size();
            writing = true;
            const int index = indexOf(entry.fd);
            const bool skip = gone[index];
            lock.unlock();
            const QByteArray bytes
                = entry.dropped > 0 ? consoleLineBytes(droppedLine(entry.fd, entry.dropped)) : entry.bytes;
            const bool written = skip || writeAll(entry.fd, bytes);
            lock.lock();
            writing = false;
            if (!written)
                gone[index] = true;
            if (queue.empty())
                drained.notify_all();
        }
    }
};

ConsoleQueue::ConsoleQueue(int outFd, int errorFd, qsizetype limitBytes)
    : m_state(std::make_shared<State>(outFd, errorFd, limitBytes))
{
    m_thread = std::thread([state = m_state] { state->run(); });
}

ConsoleQueue::~ConsoleQueue()
{
    finish();
}

void ConsoleQueue::writeLine(Stream stream, const QString &text)
{
    QByteArray bytes = consoleLineBytes(text);
    const std::scoped_lock lock(m_state->mutex);
    State &state = *m_state;
    if (state.finishing)
        return;
    const int fd = state.fdOf(stream);
    if (state.queuedBytes + bytes.size() > state.limitBytes) {
        ++state.droppedTotal;
        // One mark per stretch of lines lost, where they were lost; it holds no bytes of its own.
        if (!state.queue.empty() && state.queue.back().fd == fd && state.queue.back().dropped > 0)
            ++state.queue.back().dropped;
        else
            state.queue.push_back({fd, {}, 1});
    } else {
        state.queuedBytes += bytes.size();
        state.queue.push_back({fd, std::move(bytes), 0});
    }
    state.wake.notify_one();
}

bool ConsoleQueue::finish(std::chrono::milliseconds deadline)
{
    if (!m_thread.joinable())
        return true;
    bool drained = false;
    {
        std::unique_lock lock(m_state->mutex);
        m_state->finishing = true;
        m_state->wake.notify_one();
        drained
            = m_state->drained.wait_for(lock, deadline, [this] { return m_state->queue.empty() && !m_state->writing; });
    }
    if (drained) {
        m_thread.join();
    } else {
        // Held up in a write that may never end: left to the end of the process, with the state
        // it shares.
        m_thread.detach();
    }
    return drained;
}

qint64 ConsoleQueue::droppedCount() const
{
    const std::scoped_lock lock(m_state->mutex);
    return m_state->droppedTotal;
}
