#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <thread>

// The headless service's standard output and standard error, written by a thread of their own.
// A reader that stops reading (a pipe nobody empties, a journal that stalls) then holds up that
// thread alone: the scheduler's hand-over and the signals are served all the same.
//
// The lines wait in one bounded queue, in order. When it is full a line is dropped and counted;
// where lines went missing the stream gets one line that says how many
// ("（标准输出无人读取，丢弃了 N 行）"), written once the reader reads again. A stream that is gone
// (EPIPE, no reader left) takes nothing more; SIGPIPE never ends the process for it.
class ConsoleQueue {
public:
    enum class Stream { Out, Error };

    // The streams' descriptors (tests pass pipes of their own) and the bytes the queue holds at most.
    static constexpr qsizetype kDefaultLimit = 1 << 20;
    explicit ConsoleQueue(int outFd = 1, int errorFd = 2, qsizetype limitBytes = kDefaultLimit);
    // finish() with a short deadline.
    ~ConsoleQueue();
    ConsoleQueue(const ConsoleQueue &) = delete;
    ConsoleQueue &operator=(const ConsoleQueue &) = delete;

    // Queues the text as one line (as writeConsoleLine makes it). Any thread; never waits for
    // the stream. After finish() the line is dropped.
    void writeLine(Stream stream, const QString &text);

    // Takes no more lines and writes what waits until the deadline passes. A writer still held
    // up by its reader then is left behind (its thread detached, what it uses kept alive), so
    // the process can end: the kernel ends the write with the process. True when everything
    // was written.
    bool finish(std::chrono::milliseconds deadline = std::chrono::milliseconds(300));

    // The lines dropped so far. Any thread.
    qint64 droppedCount() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
