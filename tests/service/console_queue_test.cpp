// The service's output queue: a reader that does not read never holds up a writer, lines beyond
// the queue's bound are dropped and said so where they went missing, a reader that has gone does
// not end the process, and finishing never waits longer than asked.
#include "service/console_queue.h"
#include "support/qstring_printer.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A pipe whose reading end the test holds: nothing is read until the test reads.
class Pipe {
public:
    Pipe()
    {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        m_read = fds[0];
        m_write = fds[1];
    }
    ~Pipe()
    {
        closeRead();
        ::close(m_write);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    int writeEnd() const { return m_write; }
    void closeRead()
    {
        if (m_read >= 0)
            ::close(m_read);
        m_read = -1;
    }
    // Everything the pipe holds until `until` is in it, or 10 s pass.
    QByteArray readUntil(const QByteArray &until)
    {
        QElapsedTimer timer;
        timer.start();
        const int flags = ::fcntl(m_read, F_GETFL);
        ::fcntl(m_read, F_SETFL, flags | O_NONBLOCK);
        while (!m_got.contains(until) && timer.elapsed() < 10000) {
            char buffer[65536];
            const ssize_t n = ::read(m_read, buffer, sizeof buffer);
            if (n > 0)
                m_got.append(buffer, n);
            else
                ::usleep(1000);
        }
        return m_got;
    }

private:
    int m_read = -1;
    int m_write = -1;
    QByteArray m_got;
};

QString numbered(int i)
{
    return u"执行任务:t%1,最后执行时间2026-12-17 10:00:00"_s.arg(i, 5, 10, QChar(u'0'));
}

TEST(ConsoleQueue, AReaderThatDoesNotReadHoldsUpNobodyAndLosesLinesCountedWhereTheyWentMissing)
{
    Pipe out;
    Pipe errors;
    // Far more than a pipe holds (64 KiB) and than the queue holds (128 KiB).
    constexpr int kLines = 20000;
    ConsoleQueue console(out.writeEnd(), errors.writeEnd(), 128 * 1024);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kLines; ++i)
        console.writeLine(ConsoleQueue::Stream::Out, numbered(i));
    // No wall-clock goal: that the loop ended at all is what the old direct write never did.
    const qint64 queuedMs = timer.elapsed();
    EXPECT_GT(console.droppedCount(), 0);
    console.writeLine(ConsoleQueue::Stream::Out, u"after"_s);

    const QString text = QString::fromUtf8(out.readUntil("after\n"));
    QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty()) << "queued in " << queuedMs << " ms";
    EXPECT_EQ(lines.takeLast(), u"after"_s);
    // The lines kept come in order; where some went missing, one line tells how many, so that
    // each line is written or counted exactly once.
    static const QRegularExpression note(u"^（标准输出无人读取，丢弃了 (\\d+) 行）$"_s);
    int next = 0;
    qint64 notes = 0;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = note.match(line);
        if (match.hasMatch()) {
            next += match.captured(1).toInt();
            ++notes;
            continue;
        }
        ASSERT_EQ(line, numbered(next)) << "after " << notes << " notes";
        ++next;
    }
    EXPECT_EQ(next, kLines);
    EXPECT_GE(notes, 1);
    EXPECT_TRUE(console.finish());
}

TEST(ConsoleQueue, FinishingLeavesAWriterHeldUpByItsReaderBehind)
{
    Pipe out;
    Pipe errors;
    ConsoleQueue console(out.writeEnd(), errors.writeEnd(), 1 << 20);
    for (int i = 0; i < 5000; ++i)
        console.writeLine(ConsoleQueue::Stream::Out, numbered(i));
    console.writeLine(ConsoleQueue::Stream::Error, u"an error line"_s);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(console.finish(std::chrono::milliseconds(200)));
    // The writer is still blocked in its write; finishing returned all the same, at its deadline.
    EXPECT_LT(timer.elapsed(), 5000);
    console.writeLine(ConsoleQueue::Stream::Out, u"too late"_s);
    // Reading frees the writer, which ends the queue it was given and then leaves.
    const QByteArray text = out.readUntil(numbered(4999).toUtf8() + '\n');
    EXPECT_TRUE(text.endsWith(numbered(4999).toUtf8() + '\n'));
    EXPECT_EQ(errors.readUntil("an error line\n"), "an error line\n");
}

TEST(ConsoleQueue, AReaderThatHasGoneEndsNothingButItsStream)
{
    Pipe out;
    Pipe errors;
    out.closeRead();
    ConsoleQueue console(out.writeEnd(), errors.writeEnd(), 1 << 20);
    // Without the writer's guard, SIGPIPE would end the test program here.
    for (int i = 0; i < 100; ++i)
        console.writeLine(ConsoleQueue::Stream::Out, numbered(i));
    console.writeLine(ConsoleQueue::Stream::Error, u"still written"_s);
    EXPECT_EQ(errors.readUntil("still written\n"), "still written\n");
    EXPECT_TRUE(console.finish());
}

} // namespace
