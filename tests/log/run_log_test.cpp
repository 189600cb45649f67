#include "log/run_log.h"

#include "core/app_error.h"
#include "core/ui_handover.h"
#include "log/trace_file.h"
#include "support/event_pump.h"
#include "support/temp_work_dir.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

class RunLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        setLogView([this](const QString &line) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            lines.append(line);
        });
        setMessagePresenter([this](const QString &text) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            boxes.append(text);
        });
    }
    void TearDown() override
    {
        setLogView({});
        setMessagePresenter({});
        setTraceEnabled(false);
        reopenUiHandover();
    }

    QStringList lines;
    QStringList boxes;
};

TEST_F(RunLog, OnTheUiThreadALineIsAppendedAtOnceAndUnchanged)
{
    AppendLogLine(u"任务已开始!2026-12-16 12:00:00"_s);
    AppendLogLine(u"网页访问错误：http://x/;Socket Error # 10061\r\nConnection refused."_s);
    EXPECT_EQ(lines,
        (QStringList {u"任务已开始!2026-12-16 12:00:00"_s,
            u"网页访问错误：http://x/;Socket Error # 10061\r\nConnection refused."_s}));
}

TEST_F(RunLog, LinesFromAWorkerArriveInOrderInterleavedWithTheUiThreads)
{
    constexpr int kCount = 2000;
    std::atomic<int> sent {0};
    std::atomic<bool> finished {false};
    std::thread worker([&] {
        for (int i = 0; i < kCount; ++i) {
            AppendLogLine(u"w%1"_s.arg(i));
            // The append has been made when it returns: the UI thread saw it.
            sent.store(i + 1);
        }
        finished = true;
    });
    int uiLines = 0;
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (uiLines < 5 && sent.load() > uiLines * 300) {
                AppendLogLine(u"ui%1"_s.arg(uiLines));
                ++uiLines;
            }
            return finished.load();
        },
        60000));
    worker.join();

    QStringList fromWorker;
    for (const QString &line : std::as_const(lines)) {
        if (line.startsWith(u'w'))
            fromWorker.append(line);
    }
    ASSERT_EQ(fromWorker.size(), kCount);
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(fromWorker[i], u"w%1"_s.arg(i));
    EXPECT_EQ(lines.size(), kCount + uiLines);
}

TEST_F(RunLog, AWorkerIsNotKeptWaitingOnceTheWindowIsClosing)
{
    std::atomic<bool> blocked {false};
    std::atomic<bool> raised {false};
    std::thread worker([&] {
        blocked = true;
        try {
            AppendLogLine(u"never shown"_s);
        } catch (const AppError &) {
            raised = true;
        }
    });
    // The UI thread does not run its event loop: the worker waits in the hand-over.
    while (!blocked.load())
        std::this_thread::yield();
    QThread::msleep(50);
    closeUiHandover();
    worker.join();
    QCoreApplication::processEvents();

    EXPECT_TRUE(raised.load());
    EXPECT_TRUE(lines.isEmpty());
}

TEST_F(RunLog, WithTheSwitchOffNoTraceFileIsCreated)
{
    TempWorkDir dir;
    WriteTrace(u"当前循环num:1"_s);
    EXPECT_FALSE(dir.exists(u"log.txt"_s));
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(RunLog, WithTheSwitchOnTheWorkersRecordsCarryItsThreadId)
{
    TempWorkDir dir;
    setTraceEnabled(true);
    quint64 workerId = 0;
    std::atomic<bool> finished {false};
    std::thread worker([&] {
        workerId = currentThreadId();
        WriteTrace(u"当前循环num:1"_s);
        WriteTrace(u"当前循环st.count,i:0"_s);
        finished = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return finished.load(); }, 60000));
    worker.join();

    const QList<QByteArray> records = dir.readFile(u"log.txt"_s).split('\n');
    ASSERT_EQ(records.size(), 3);
    const QByteArray id = "," + QByteArray::number(workerId) + ", ";
    EXPECT_TRUE(records[0].contains(id + "\xe5") || records[0].contains(id + "?")) << records[0].constData();
    EXPECT_TRUE(records[1].contains(id)) << records[1].constData();
    EXPECT_NE(workerId, currentThreadId());
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(RunLog, AFailedTraceShowsTheBoxOnTheUiThreadWhileTheWorkerWaits)
{
    TempWorkDir dir;
    dir.writeFile(u"log.txt"_s, "held\r\n");
    const int held = ::open(QFile::encodeName(dir.filePath(u"log.txt"_s)).constData(), O_WRONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    setTraceEnabled(true);

    std::atomic<bool> returned {false};
    std::atomic<bool> boxWasOpenWhileWaiting {false};
    setMessagePresenter([&](const QString &text) {
        boxes.append(text);
        // The box is modal: the worker is still inside WriteTrace while it is open.
        boxWasOpenWhileWaiting = !returned.load();
    });
    std::thread worker([&] {
        WriteTrace(u"当前循环num:1"_s);
        WriteTrace(u"当前循环num:2"_s);
        returned = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return returned.load(); }, 60000));
    worker.join();
    ::close(held);

    // One box per lost record; the file keeps only what the other writer had.
    EXPECT_EQ(boxes, (QStringList {u"日志写入错误I/O error 32"_s, u"日志写入错误I/O error 32"_s}));
    EXPECT_TRUE(boxWasOpenWhileWaiting.load());
    EXPECT_EQ(dir.readFile(u"log.txt"_s), "held\r\n");
}

} // namespace
