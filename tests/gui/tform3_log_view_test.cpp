// Lines a worker hands over to the window's log view: each is in the view's text, in order and
// within the line limit, when the worker's wait ends, though layout and paint come later.
#include "core/ui_handover.h"
#include "gui/tform3.h"
#include "log/run_log.h"
#include "support/temp_work_dir.h"
#include "ui/system_tray.h"

#include <QEventLoop>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

class LogViewHandoverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setSystemTrayAvailableForTesting(true);
        window = std::make_unique<TForm3>();
        window->resize(611, 533);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        window.reset();
        reopenUiHandover();
        setSystemTrayAvailableForTesting(std::nullopt);
    }

    // Runs work on a worker thread while this (the UI) thread takes its hand-overs.
    static void onWorker(const std::function<void()> &work)
    {
        QEventLoop loop;
        std::thread worker([&] {
            work();
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit); // only against a hang
        loop.exec();
        worker.join();
    }

    QTextDocument *document() const { return window->RichEdit1->document(); }

    TempWorkDir dir;
    std::unique_ptr<TForm3> window;
};

} // namespace

TEST_F(LogViewHandoverTest, EachLineIsInTheViewsTextInOrderWhenItsHandOverReturns)
{
    QStringList expected {u"运行日志："_s};
    QStringList seen;
    onWorker([&] {
        for (int i = 0; i < 300; ++i) {
            const QString line = i == 7 ? u"网页访问错误：x\r\nConnection refused."_s : u"执行任务:task%1"_s.arg(i);
            AppendLogLine(line);
            // The next thing the UI thread does after the append: whatever the view still owes
            // (layout, scrolling, paint) the text must already hold the line.
            runOnUiThread([&] { seen = window->RichEdit1->toPlainText().split(u'\n'); });
            expected += line.split(u"\r\n"_s);
            if (seen != expected) {
                ADD_FAILURE() << "after line " << i;
                return;
            }
        }
    });
    EXPECT_EQ(seen, expected);

    // Once the paint step has passed, the view shows the newest line.
    QTest::qWait(150);
    const QScrollBar *bar = window->RichEdit1->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(document()->lastBlock().text(), u"执行任务:task299"_s);
}

TEST_F(LogViewHandoverTest, HandedOverLinesKeepTheLineLimitAtEveryAppend)
{
    const int capacity = window->RichEdit1->maximumBlockCount();
    ASSERT_GE(capacity, 10000);
    int worstCount = 0;
    QString firstAtEnd;
    onWorker([&] {
        for (int i = 0; i < capacity + 10; ++i) {
            AppendLogLine(u"l%1"_s.arg(i));
            if (i % 997 == 0 || i >= capacity - 2)
                runOnUiThread([&] { worstCount = std::max(worstCount, document()->blockCount()); });
        }
        runOnUiThread([&] { firstAtEnd = document()->firstBlock().text(); });
    });
    EXPECT_EQ(worstCount, capacity);
    // The first line and l0 to l9 made room.
    EXPECT_EQ(firstAtEnd, u"l10"_s);
    EXPECT_EQ(document()->blockCount(), capacity);
    EXPECT_EQ(document()->lastBlock().text(), u"l%1"_s.arg(capacity + 9));
}

TEST_F(LogViewHandoverTest, ALineFromTheUiThreadAfterHandedOverOnesComesAfterThemAndShowsAtOnce)
{
    onWorker([] {
        for (int i = 0; i < 50; ++i)
            AppendLogLine(u"w%1"_s.arg(i));
    });
    AppendLogLine(u"任务已停止!"_s);

    const QStringList lines = window->RichEdit1->toPlainText().split(u'\n');
    ASSERT_EQ(lines.size(), 52);
    EXPECT_EQ(lines[50], u"w49"_s);
    EXPECT_EQ(lines[51], u"任务已停止!"_s);
    const QScrollBar *bar = window->RichEdit1->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(LogViewHandoverTest, ALineAppendedByAStepAWorkerHandedOverIsInTheTextWhenTheStepReturns)
{
    // The worker hands its run line over as a whole step, which appends on the UI thread.
    QStringList seen;
    onWorker([&] {
        runOnUiThread([] { AppendLogLine(u"执行任务:job,最后执行时间2026-12-16 12:00:00"_s); });
        runOnUiThread([&] { seen = window->RichEdit1->toPlainText().split(u'\n'); });
    });
    EXPECT_EQ(seen, (QStringList {u"运行日志："_s, u"执行任务:job,最后执行时间2026-12-16 12:00:00"_s}));
}

TEST_F(LogViewHandoverTest, HandedOverLinesAreLaidOutAtThePaintStepNotAtTheirAppends)
{
    // Laying a line out is most of an append's cost, and the worker waits for the append. Each
    // step appends two lines the way the worker's run line is appended (inside a handed-over
    // step); in one step no paint step can come between the appends and the look at the blocks,
    // so neither line may have been laid out: not the newest, nor the one before it, which an
    // append that moves its cursor through the layout would lay out.
    QStringList texts;
    QList<int> lineCounts;
    onWorker([&] {
        for (int i = 0; i < 10; ++i) {
            runOnUiThread([&, i] {
                AppendLogLine(u"执行任务:task%1,最后执行时间2026-12-16 12:00:00"_s.arg(i));
                AppendLogLine(u"网页访问错误：http://127.0.0.1:9/%1;Connection refused."_s.arg(i));
                const QTextBlock newest = document()->lastBlock();
                const QTextBlock before = newest.previous();
                texts << before.text() << newest.text();
                lineCounts << before.layout()->lineCount() << newest.layout()->lineCount();
            });
        }
    });
    ASSERT_EQ(texts.size(), 20);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(texts[2 * i], u"执行任务:task%1,最后执行时间2026-12-16 12:00:00"_s.arg(i));
        EXPECT_EQ(texts[2 * i + 1], u"网页访问错误：http://127.0.0.1:9/%1;Connection refused."_s.arg(i));
        EXPECT_EQ(lineCounts[2 * i], 0) << "step " << i << ": the line before the newest was laid out";
        EXPECT_EQ(lineCounts[2 * i + 1], 0) << "step " << i << ": the newest line was laid out";
    }

    // After the paint step the newest line is laid out and in view.
    QTest::qWait(150);
    const QTextBlock newest = document()->lastBlock();
    EXPECT_EQ(newest.text(), u"网页访问错误：http://127.0.0.1:9/9;Connection refused."_s);
    EXPECT_GT(newest.layout()->lineCount(), 0);
    const QScrollBar *bar = window->RichEdit1->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
}
